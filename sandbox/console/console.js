// The operator console: reads the sandbox's state twice a second and posts the
// operator's actions. Every value reaches the page as text (textContent,
// setAttribute), never as markup.
'use strict';

(() => {
  const POLL_MS = 500;
  const $ = (id) => document.getElementById(id);

  let lastText = '';
  let lastSeq = 0; // the newest request whose answer was shown
  let nextSeq = 0;
  let account = null;
  let selectedLine = ''; // empty: the sample account
  let accountFind = ''; // the digits the selector's accounts start with
  const openPhones = new Map(); // destination -> whether its conversation is unfolded

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attrs || {})) {
      if (value === undefined || value === null || value === false) continue;
      node.setAttribute(name, value === true ? '' : String(value));
    }
    for (const child of children) {
      if (child !== undefined && child !== null && child !== false) node.append(child);
    }
    return node;
  }

  function when(datehour) {
    return datehour ? datehour.replace('T', ' ') : '';
  }

  function notice(text, isError) {
    const box = $('notice');
    box.textContent = text || '';
    box.classList.toggle('error', Boolean(isError));
  }

  // A page whose address carries the user and password cannot make requests of
  // its own (the browser refuses to build them, and sends no credentials it was
  // not asked for), so it says how to open it instead of "no answer".
  let credentialsInAddress = Boolean(location.username || location.password) ||
    /^[a-z]+:\/\/[^/]*@/i.test(document.baseURI);
  // Browsers that hide them from the page still refuse to build its requests, and say why.
  function refusedForCredentials(error) {
    if (error instanceof TypeError && /credentials/i.test(String(error.message))) {
      credentialsInAddress = true;
    }
    return credentialsInAddress;
  }
  const plainAddress = location.protocol + '//' + location.host + location.pathname;
  const askForCredentials =
    'Open ' + plainAddress + ' without the user and password in the address and let the browser ' +
    'ask for them (abra o endereço sem usuário e senha e deixe o navegador pedir as credenciais)';

  function setConnection(live, status) {
    const text = live ? 'Live (Ao vivo)'
      : credentialsInAddress || status === 401 ? askForCredentials
        : 'No answer from the sandbox (Sem resposta do sandbox)';
    const box = $('connection');
    if (box.textContent !== text) box.textContent = text;
    box.classList.toggle('error', !live);
  }

  // Shows an answer of the state endpoint unless a newer one was shown already.
  function apply(seq, text) {
    if (seq < lastSeq) return;
    lastSeq = seq;
    if (text === lastText) return;
    lastText = text;
    render(JSON.parse(text));
  }

  // The selected line and the selector's search, as fields of a query or a form.
  function viewFields() {
    const fields = {};
    if (selectedLine) fields.line = selectedLine;
    if (accountFind) fields.find = accountFind;
    return fields;
  }

  function stateAddress() {
    const query = new URLSearchParams(viewFields()).toString();
    return 'api/state' + (query ? '?' + query : '');
  }

  async function refresh() {
    const seq = ++nextSeq;
    try {
      const response = await fetch(stateAddress(), { cache: 'no-store', credentials: 'same-origin' });
      if (response.status === 404 && selectedLine) {
        // The account was deleted meanwhile: back to the sample account.
        notice('Account ' + selectedLine + ' is gone (Conta removida)', true);
        selectedLine = '';
        return;
      }
      if (!response.ok) {
        setConnection(false, response.status);
      } else {
        apply(seq, await response.text());
        setConnection(true);
      }
    } catch (e) {
      refusedForCredentials(e);
      setConnection(false);
    }
  }

  async function poll() {
    await refresh();
    setTimeout(poll, POLL_MS);
  }

  async function act(action, fields, done) {
    const seq = ++nextSeq;
    try {
      const response = await fetch('api/' + action, {
        method: 'POST',
        credentials: 'same-origin',
        body: new URLSearchParams({ ...fields, ...viewFields() }),
      });
      const text = await response.text();
      if (!response.ok) {
        let message = response.status + ' ' + response.statusText;
        try {
          message = JSON.parse(text).error || message;
        } catch (e) { /* not our JSON: keep the status line */ }
        notice(message, true);
        return false;
      }
      apply(seq, text);
      notice(done, false);
      return true;
    } catch (e) {
      notice(refusedForCredentials(e) ? askForCredentials
        : 'No answer from the sandbox (Sem resposta do sandbox)', true);
      return false;
    }
  }

  // ---- rendering ----

  // The sandbox sends a bounded list (the sample, the shown account and those
  // found); the others are reached by typing the first digits of their line.
  function renderAccounts(accounts, shown, total, more) {
    const count = accounts.length < total
      ? 'Listing ' + accounts.length + ' of ' + total + ' accounts' +
        (more ? ': type the first digits of a line to find the others' : '') +
        ' (' + accounts.length + ' de ' + total + ' contas)'
      : total + ' accounts (' + total + ' contas)';
    if ($('account-count').textContent !== count) $('account-count').textContent = count;
    const select = $('account-select');
    const lines = accounts.map((a) => a.line);
    const current = Array.from(select.options, (o) => o.value);
    if (lines.join(',') !== current.join(',')) {
      select.replaceChildren(...accounts.map((a) =>
        el('option', { value: a.line }, a.sample ? a.line + ' (sample, exemplo)' : a.line)));
    }
    if (select.value !== shown) select.value = shown;
  }

  function faultText(fault) {
    const what = fault.kind === 'drop' ? 'dropped' : fault.kind === 'delay_ms'
      ? 'delayed ' + fault.value + ' ms' : fault.kind + ' ' + fault.value;
    return fault.service + ' ×' + fault.count + ': ' + what;
  }

  function renderAccount(value) {
    account = value;
    $('account-clock').textContent = when(value.clock) +
      (value.clock_offset ? ' (+' + value.clock_offset + ' s)' : '');
    $('account-faults').replaceChildren(...(value.faults.length
      ? value.faults.map((f) => el('span', { class: 'fault', 'data-fault': f.service }, faultText(f)))
      : ['none (nenhuma)']));
    $('line').textContent = value.line;
    $('credits-purchased').textContent = String(value.purchased);
    $('credits-used').textContent = String(value.used);
    $('credits-remaining').textContent = String(value.remaining);
    $('prepaid-state').textContent = value.prepaid ? 'on (ligado)' : 'off (desligado)';
    const toggle = $('prepaid');
    toggle.setAttribute('aria-pressed', value.prepaid ? 'true' : 'false');
    toggle.textContent = 'Prepaid control (Pré pago): ' + (value.prepaid ? 'on' : 'off');
    $('credits-value').placeholder = String(value.remaining);
  }

  function destinationText(destiny, name) {
    return name ? name + ' (' + destiny + ')' : destiny;
  }

  const KIND_TITLES = { message: 'Message (Mensagem)', file: 'File (Arquivo)', question: 'Question (Pergunta)' };

  function sizeText(bytes) {
    if (bytes < 1024) return bytes + ' B';
    if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
    return (bytes / 1024 / 1024).toFixed(1) + ' MB';
  }

  function questionBlock(send) {
    const q = send.question;
    const p = send.protocol;
    const titleId = 'send-' + p + '-title';
    let stateText;
    if (q.state === 'answered') {
      stateText = 'respondida: “' + q.answer + '” — ' + (q.accepted ? 'aceita (accepted)' : 'não aceita (not accepted)');
    } else if (q.state === 'expired') {
      stateText = 'expirada (expired)';
    } else {
      stateText = 'aguardando resposta (waiting)' + (q.expires ? ' até ' + when(q.expires) : '');
    }
    const block = el('div', { class: 'question', 'data-question': p, 'data-answer-state': q.state,
                              role: 'group', 'aria-label': 'Question ' + p + ' (Pergunta)' },
      el('p', { class: 'options' }, 'Options (Opções): ', q.options.join(' · ')),
      el('p', { class: 'qstate qstate-' + q.state }, stateText));
    // A question whose destination fails delivery is never answered.
    if (q.state !== 'waiting' || send.state === 'failed') return block;

    const options = el('div', { class: 'actions', role: 'group',
                                'aria-label': 'Answer with an option (Responder com uma opção)' });
    q.options.forEach((option, i) => {
      options.append(el('button', { type: 'button', 'data-option': option, 'data-key': 'option-' + p + '-' + i,
                                    'aria-describedby': titleId }, option));
    });
    block.append(options);

    const inputId = 'answer-' + p;
    const form = el('form', { class: 'answer inline', 'data-answer-form': p },
      el('label', { for: inputId }, 'Answer with any text (Responder com um texto)'),
      el('input', { id: inputId, name: 'text', type: 'text', required: true, autocomplete: 'off',
                    'data-key': 'answer-text-' + p }),
      el('button', { type: 'submit', 'data-key': 'answer-go-' + p, 'aria-describedby': titleId },
         'Answer (Responder)'));
    block.append(form);
    block.append(el('button', { type: 'button', class: 'secondary', 'data-action': 'expire',
                                'data-key': 'expire-' + p, 'aria-describedby': titleId },
                    'Expire now (Expirar agora)'));
    return block;
  }

  function sendItem(send) {
    const p = send.protocol;
    const titleId = 'send-' + p + '-title';
    const stateText = send.state === 'sent' ? 'enviado ' + when(send.sent_datehour)
      : send.state === 'failed' ? 'falha na entrega (failed)' : 'aguardando envio';
    const item = el('li', { class: 'send send-' + send.state, 'data-protocol': p, 'data-state': send.state,
                            'data-kind': send.kind, 'data-key': 'send-' + p, 'data-item': true,
                            tabindex: '-1', 'aria-labelledby': titleId },
      el('div', { class: 'head' },
        el('h3', { id: titleId }, (KIND_TITLES[send.kind] || send.kind) + ' ' + p),
        el('span', { class: 'state state-' + send.state }, stateText)),
      el('p', { class: 'meta' },
        'To (Para): ', el('span', { class: 'destiny' }, destinationText(send.destiny, send.destiny_name)),
        ' · Reference (Referência): ', el('span', { class: 'reference' }, send.reference || '—'),
        ' · Created (Criado): ', when(send.created)));
    if (send.text) item.append(el('p', { class: 'text' }, send.text));
    if (send.file) {
      item.append(el('p', { class: 'file' }, 'File (Arquivo): ',
        el('a', { href: 'api/file?protocol=' + encodeURIComponent(p), target: '_blank', rel: 'noopener',
                  'data-key': 'file-' + p }, send.file.name),
        ' (' + send.file.type.toUpperCase() + ', ' + sizeText(send.file.size) + ')'));
    }
    if (send.state === 'pending') {
      item.append(el('div', { class: 'actions' },
        el('button', { type: 'button', 'data-action': 'deliver', 'data-key': 'deliver-' + p,
                       'aria-describedby': titleId }, 'Deliver now (Enviar agora)')));
    }
    if (send.question) item.append(questionBlock(send));
    return item;
  }

  function phoneView(phone) {
    const key = 'phone-' + phone.destiny;
    const isPhone = /^[0-9]{8,15}$/.test(phone.destiny);
    const open = openPhones.has(phone.destiny) ? openPhones.get(phone.destiny) : true;
    const bubbles = el('ol', { class: 'bubbles', 'aria-label': 'Conversation with ' + phone.destiny });
    for (const bubble of phone.bubbles) {
      const out = bubble.from === 'line';
      let meta;
      if (out) meta = (bubble.sent ? 'enviado' : 'aguardando envio') + ' · protocolo ' + bubble.protocol;
      else meta = bubble.read ? 'lida pelo serviço 7 (read)' : 'nova (unread)';
      bubbles.append(el('li', { class: 'bubble ' + (out ? 'out' : 'in') },
        el('span', { class: 'visually-hidden' }, out ? 'The line wrote: ' : phone.destiny + ' wrote: '),
        bubble.file_name ? el('span', { class: 'attachment' }, 'Arquivo: ' + bubble.file_name) : null,
        bubble.text ? el('span', { class: 'text' }, bubble.text) : null,
        el('span', { class: 'meta' }, when(bubble.datehour) + ' · ' + meta)));
    }
    const summary = el('summary', { 'data-key': 'summary-' + phone.destiny },
      destinationText(phone.destiny, phone.name),
      el('span', { class: 'count' }, ' · ' + phone.bubbles.length + ' message' + (phone.bubbles.length === 1 ? '' : 's')));
    const view = el('details', { class: 'phone', 'data-phone': phone.destiny, 'data-key': key, open: open },
      summary, bubbles);
    if (isPhone) {
      view.append(el('button', { type: 'button', class: 'secondary', 'data-write-as': phone.destiny,
                                 'data-key': 'write-' + phone.destiny },
                     'Write as ' + phone.destiny + ' (Escrever como)'));
    }
    view.addEventListener('toggle', () => openPhones.set(phone.destiny, view.open));
    return view;
  }

  // Replaces a container's children and gives back the focus and typed values
  // of controls that are drawn again.
  function replace(container, children) {
    const active = document.activeElement;
    let focusKey = null;
    let fallbackKey = null;
    let selection = null;
    if (active && container.contains(active)) {
      focusKey = active.dataset.key || null;
      const item = active.closest('[data-item]');
      fallbackKey = item ? item.dataset.key : null;
      if (active.tagName === 'INPUT') selection = [active.selectionStart, active.selectionEnd];
    }
    const typed = new Map();
    for (const input of container.querySelectorAll('input[data-key]')) {
      if (input.value) typed.set(input.dataset.key, input.value);
    }
    container.replaceChildren(...children);
    for (const input of container.querySelectorAll('input[data-key]')) {
      if (typed.has(input.dataset.key)) input.value = typed.get(input.dataset.key);
    }
    const find = (key) => (key ? container.querySelector('[data-key="' + CSS.escape(key) + '"]') : null);
    const target = find(focusKey) || find(fallbackKey);
    if (target) {
      target.focus();
      if (selection && target.tagName === 'INPUT') target.setSelectionRange(selection[0], selection[1]);
    }
  }

  function render(state) {
    renderAccounts(state.accounts, state.account.line, state.accounts_total, state.accounts_more);
    renderAccount(state.account);
    replace($('send-list'), state.sends.map(sendItem));
    $('sends-empty').hidden = state.sends.length > 0;
    replace($('phone-list'), state.phones.map(phoneView));
    $('phones-empty').hidden = state.phones.length > 0;
    const known = state.phones.filter((p) => /^[0-9]{8,15}$/.test(p.destiny));
    $('known-phones').replaceChildren(...known.map((p) => el('option', { value: p.destiny })));
  }

  // ---- actions ----

  $('send-list').addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const item = button.closest('[data-protocol]');
    if (!item) return;
    const p = item.dataset.protocol;
    if (button.dataset.action === 'deliver') {
      act('deliver', { protocol: p }, 'Delivered ' + p + ' (Enviado)');
    } else if (button.dataset.action === 'expire') {
      act('expire', { protocol: p }, 'Question ' + p + ' expired (Expirada)');
    } else if (button.dataset.option !== undefined) {
      act('answer', { protocol: p, text: button.dataset.option }, 'Question ' + p + ' answered (Respondida)');
    }
  });

  $('send-list').addEventListener('submit', (event) => {
    const form = event.target.closest('form[data-answer-form]');
    if (!form) return;
    event.preventDefault();
    const p = form.dataset.answerForm;
    const input = form.querySelector('input[name="text"]');
    act('answer', { protocol: p, text: input.value }, 'Question ' + p + ' answered (Respondida)');
  });

  $('phone-list').addEventListener('click', (event) => {
    const button = event.target.closest('button[data-write-as]');
    if (!button) return;
    $('incoming-from').value = button.dataset.writeAs;
    $('incoming-text').focus();
  });

  $('incoming').addEventListener('submit', async (event) => {
    event.preventDefault();
    const from = $('incoming-from').value.trim();
    const text = $('incoming-text').value;
    if (await act('incoming', { from, text }, 'Written to the line as ' + from + ' (Mensagem recebida)')) {
      $('incoming-text').value = '';
    }
  });

  $('credits').addEventListener('submit', async (event) => {
    event.preventDefault();
    const value = $('credits-value').value.trim();
    if (await act('credits', { remaining: value }, 'Remaining credits set to ' + value + ' (Créditos definidos)')) {
      $('credits-value').value = '';
    }
  });

  $('prepaid').addEventListener('click', () => {
    if (!account) return;
    const on = !account.prepaid;
    act('prepaid', { on: on ? 'true' : 'false' },
        'Prepaid control ' + (on ? 'on (ligado)' : 'off (desligado)'));
  });

  $('reset').addEventListener('click', () => {
    if (window.confirm('Reset the sandbox to its first state? Every send is lost. (Reiniciar o sandbox?)')) {
      act('reset', {}, 'The sandbox is back to its first state (Reiniciado)').then((done) => {
        if (done) selectedLine = '';
      });
    }
  });

  $('account-select').addEventListener('change', (event) => {
    const line = event.target.value;
    const sample = event.target.selectedIndex === 0;
    selectedLine = sample ? '' : line;
    // Answers still on their way are of the account shown before.
    lastSeq = nextSeq;
    lastText = '';
    openPhones.clear();
    refresh();
  });

  $('account-find').addEventListener('input', (event) => {
    const digits = event.target.value.replace(/[^0-9]/g, '').slice(0, 15);
    if (digits === accountFind) return;
    accountFind = digits;
    refresh();
  });

  poll();
})();
