#!/usr/bin/env python3
"""The sandbox's operator console in a real headless Chromium: what the
project's client sends shows up live, the operator's clicks change what the
services answer, values are shown as text, and pages of other origins cannot
act. Run through ctest, which names the built programs in TORVANE_SANDBOX and
TORVANE_CLIENT."""

import http.server
import json
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_harness import (Client, Sandbox, basic_token, required_program, start_browser,  # noqa: E402
                             stop_browser)

try:
    from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError as missing:
    sys.exit(f"browser tests cannot run: Selenium for Python is missing ({missing}); "
             f"install python3-selenium (scripts/setup does), interpreter {sys.executable}")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PHONE = "5511988887777"
XSS = "<img src=x onerror=alert(1)>"


class ConsoleTest(unittest.TestCase):
    """One browser for the class, a fresh sandbox for each test."""

    @classmethod
    def setUpClass(cls):
        cls.sandbox_binary = required_program("TORVANE_SANDBOX")
        cls.client = required_program("TORVANE_CLIENT")
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        stop_browser(cls.driver)

    def setUp(self):
        self.sandbox = Sandbox(self.sandbox_binary)
        self.addCleanup(self.sandbox.stop)
        self.call = Client(self.client, self.sandbox.port)

    # ---- helpers ----

    def open_console(self):
        self.driver.get(self.sandbox.console_url())
        self.wait_for(lambda d: d.find_element(By.ID, "connection").text.startswith("Live"))

    def wait_for(self, condition, timeout=30, message=""):
        # The page redraws its lists when the state changes: an element looked up a
        # moment ago may be gone, and one not drawn yet is not an error either.
        return WebDriverWait(self.driver, timeout, poll_frequency=0.05,
                             ignored_exceptions=(IndexError, StaleElementReferenceException)
                             ).until(condition, message)

    def css(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def first(self, selector, timeout=30):
        return self.wait_for(lambda d: self.css(selector)[0], timeout, f"nothing matches {selector}")

    def text_of(self, selector):
        """The rendered text of the first match, read in one step."""
        return self.driver.execute_script(
            "const e = document.querySelector(arguments[0]); return e ? e.innerText : null", selector)

    def send_item(self, protocol, timeout=30):
        return self.first(f'[data-protocol="{protocol}"]', timeout)

    def wait_state(self, protocol, state):
        self.first(f'[data-protocol="{protocol}"][data-state="{state}"]')

    def click(self, selector):
        self.wait_for(lambda d: self.css(selector)[0].click() or True, message=f"cannot click {selector}")

    def assert_no_alert(self):
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

    def search(self, protocol):
        return self.call.reading("message-search", "--protocol", protocol)

    def question_search(self, protocol):
        return self.call.reading("question-search", "--protocol", protocol)

    def credits(self):
        return self.call.reading("check-credits")

    # ---- the operator's round trips ----

    def test_a_send_shows_up_live_and_deliver_now_makes_service_2_read_sent(self):
        self.open_console()
        protocol = self.call.send(PHONE, "Olá do cliente")
        # Shown without a reload: the page follows the sandbox by itself.
        self.send_item(protocol)
        item = f'[data-protocol="{protocol}"][data-state="pending"]'
        self.assertIn("Olá do cliente", self.text_of(item))
        self.assertIn("aguardando envio", self.text_of(item))
        self.assertEqual(self.search(protocol)[0], "Status: Não Enviado")

        self.click(f'[data-protocol="{protocol}"] button[data-action="deliver"]')
        self.wait_state(protocol, "sent")
        self.assertIn("enviado", self.text_of(f'[data-protocol="{protocol}"]'))
        self.assertEqual(self.css(f'[data-protocol="{protocol}"] [data-action="deliver"]'), [])
        reading = self.search(protocol)
        self.assertEqual(reading[0], "Status: Enviado")
        self.assertTrue(reading[1].startswith("Enviado às "), reading)

    def test_answering_with_a_click_delivers_first_and_service_6_reads_the_answer(self):
        self.open_console()
        for destiny, option in ((PHONE, "Não"), ("1001", "Talvez")):
            with self.subTest(destiny=destiny):
                protocol = self.call.question(destiny, "Vem amanhã?", "[Sim;Não;Talvez]")
                self.assertEqual(self.question_search(protocol), ["Pergunta ainda não enviada."])
                self.click(f'[data-question="{protocol}"] button[data-option="{option}"]')
                self.wait_for(lambda d: self.css(f'[data-question="{protocol}"][data-answer-state="answered"]'))
                self.wait_state(protocol, "sent")
                reading = self.question_search(protocol)
                self.assertTrue(reading[0].startswith("Pergunta enviada em "), reading)
                self.assertEqual(reading[1:], ["Pergunta respondida.", f'A resposta foi "{option}" e ela está correta!'])
                self.assertEqual(self.css(f'[data-question="{protocol}"] button'), [])

    def test_answering_with_any_text_and_expiring(self):
        self.open_console()
        typed = self.call.question(PHONE, "Qual o seu nome?", "[Ana;Bia]")
        self.first(f'[data-question="{typed}"] input[name="text"]').send_keys("Carla", Keys.ENTER)
        self.wait_for(lambda d: self.css(f'[data-question="{typed}"][data-answer-state="answered"]'))
        self.assertEqual(self.question_search(typed)[1:],
                         ["Pergunta respondida.", 'Resposta "Carla" e está diferente do aceitável!'])

        expired = self.call.question(PHONE, "Ainda aí?", "[Sim;Não]")
        self.click(f'[data-question="{expired}"] button[data-action="expire"]')
        self.wait_for(lambda d: self.css(f'[data-question="{expired}"][data-answer-state="expired"]'))
        reading = self.question_search(expired)
        self.assertTrue(reading[0].startswith("Pergunta enviada em "), reading)
        self.assertEqual(reading[1:], ["O tempo de aguardar a resposta expirou."])

    def test_writing_as_a_destination_reaches_service_7_once(self):
        self.open_console()
        form = self.wait_for(lambda d: d.find_element(By.CSS_SELECTOR, "form#incoming"))
        form.find_element(By.NAME, "from").send_keys("5511955554444")
        form.find_element(By.NAME, "text").send_keys("Quero saber do pedido")
        form.find_element(By.CSS_SELECTOR, 'button[type="submit"]').click()
        self.wait_for(lambda d: any("Quero saber do pedido" in e.text
                                    for e in self.css('[data-phone="5511955554444"] .bubble')))

        first = self.call.reading("requests-start")
        self.assertEqual(first.count("Telefone: 5511955554444"), 1, first)
        self.assertEqual(len([line for line in first if line.startswith("Quero saber do pedido (")]), 1, first)
        _, again = self.call.run("requests-start", "--reading")
        self.assertNotIn("Quero saber do pedido", again)
        # The phone view then shows the message as read by the service.
        self.wait_for(lambda d: any("lida" in e.text for e in self.css('[data-phone="5511955554444"] .bubble')))

    def test_the_account_selector_shows_and_drives_another_account(self):
        db = os.path.join(self.sandbox.dir, "sandbox.db")
        made = subprocess.run([self.sandbox_binary, "account", "new", "--json", "--db", db],
                              capture_output=True, text=True, check=True)
        line = json.loads(made.stdout)["line"]
        subprocess.run([self.sandbox_binary, "fault", "add", line, "--service", "check_credits",
                        "--count", "2", "--status", "503", "--db", db], capture_output=True, check=True)
        subprocess.run([self.sandbox_binary, "clock", "advance", line, "60", "--db", db],
                       capture_output=True, check=True)
        self.open_console()
        self.wait_for(lambda d: len(self.css("#account-select option")) == 2)
        options = [o.get_attribute("value") for o in self.css("#account-select option")]
        self.assertEqual(options[1], line, "the sample account comes first")
        Select(self.driver.find_element(By.ID, "account-select")).select_by_value(line)
        self.wait_for(lambda d: d.find_element(By.ID, "line").text == line)
        self.wait_for(lambda d: "check_credits ×2" in d.find_element(By.ID, "account-faults").text)
        self.assertIn("(+60 s)", self.driver.find_element(By.ID, "account-clock").text)
        self.driver.find_element(By.ID, "credits-value").send_keys("5", Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "credits-remaining").text == "5")
        Select(self.driver.find_element(By.ID, "account-select")).select_by_index(0)
        self.wait_for(lambda d: d.find_element(By.ID, "line").text == "5511940001234")
        self.assertEqual(self.driver.find_element(By.ID, "credits-remaining").text, "1000")

    def test_the_selector_lists_a_page_of_accounts_and_finds_the_others(self):
        lines = []
        for _ in range(55):
            status, body = self.sandbox.request("POST", "/sandbox/accounts")
            self.assertEqual(status, 201, body)
            lines.append(json.loads(body)["line"])
        self.open_console()
        self.wait_for(lambda d: len(self.css("#account-select option")) == 51)
        self.assertIn("of 56 accounts", self.driver.find_element(By.ID, "account-count").text)
        self.assertNotIn(lines[-1], [o.get_attribute("value") for o in self.css("#account-select option")])
        self.driver.find_element(By.ID, "account-find").send_keys(lines[-1])
        self.wait_for(lambda d: [o.get_attribute("value") for o in self.css("#account-select option")]
                      == ["5511940001234", lines[-1]])
        Select(self.driver.find_element(By.ID, "account-select")).select_by_value(lines[-1])
        self.wait_for(lambda d: d.find_element(By.ID, "line").text == lines[-1])
        self.assertEqual(self.driver.find_element(By.ID, "account-count").text,
                         "Listing 2 of 56 accounts (2 de 56 contas)")

    def test_credits_and_prepaid_control_are_editable(self):
        self.open_console()
        self.call.send(PHONE, "um crédito")
        self.wait_for(lambda d: d.find_element(By.ID, "credits-remaining").text == "999")
        field = self.driver.find_element(By.ID, "credits-value")
        field.send_keys("7", Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "credits-remaining").text == "7")
        self.assertEqual(self.credits(), ["Créditos restantes: 7"])
        self.assertEqual(self.sandbox.state()["account"]["used"], 1)

        self.driver.find_element(By.ID, "prepaid").click()
        self.wait_for(lambda d: d.find_element(By.ID, "prepaid").get_attribute("aria-pressed") == "false")
        self.assertEqual(self.credits(), ["Pré Pago desabilitado"])

    def test_reset_after_confirmation(self):
        self.open_console()
        protocol = self.call.send(PHONE, "antes do reinício")
        self.send_item(protocol)
        self.driver.find_element(By.ID, "reset").click()
        self.driver.switch_to.alert.dismiss()
        # A reset the dismissal let through would have gone out before this later
        # action: once the sandbox has logged the action, it would have logged the reset.
        self.driver.find_element(By.ID, "prepaid").click()
        self.wait_for(lambda d: "POST /console/api/prepaid 200" in self.sandbox.log(),
                      message="the later action never reached the sandbox")
        self.assertNotIn("/console/api/reset", self.sandbox.log(), "a dismissed reset still reset")
        self.assertIn(protocol, json.dumps(self.sandbox.state()))
        self.assertEqual(len(self.css("[data-protocol]")), 1, "a dismissed reset still reset")

        self.driver.find_element(By.ID, "reset").click()
        self.driver.switch_to.alert.accept()
        self.wait_for(lambda d: not self.css("[data-protocol]"))
        self.wait_for(lambda d: d.find_element(By.ID, "credits-remaining").text == "1000")
        status, reading = self.call.run("message-search", "--protocol", protocol, "--reading")
        self.assertEqual(status, 1)
        self.assertIn("Protocolo não encontrado.", reading)

    def test_a_file_send_has_a_preview_of_the_stored_file(self):
        self.open_console()
        protocol = self.call.file("1002", os.path.join(ROOT, "samples", "modelo.png"), "PNG", "Nota")
        self.first(f'[data-protocol="{protocol}"] .file a')
        self.assertEqual(self.text_of(f'[data-protocol="{protocol}"] .file a'), "modelo.png")
        self.assertIn("Suporte Técnico", self.text_of(f'[data-protocol="{protocol}"]'))
        href = self.driver.execute_script(
            "return document.querySelector(arguments[0]).href", f'[data-protocol="{protocol}"] .file a')
        status, content, headers = self.sandbox.fetch("GET", href[len(self.sandbox.origin):])
        with open(os.path.join(ROOT, "samples", "modelo.png"), "rb") as sample:
            self.assertEqual((status, content, headers["Content-Type"]), (200, sample.read(), "image/png"))
        # Whatever a stored file holds, it never runs as a page of the console's origin.
        self.assertEqual(headers["Content-Security-Policy"], "sandbox")
        self.driver.get(href)
        size = self.driver.execute_script(
            "const i = document.querySelector('img'); return i ? [i.naturalWidth, i.naturalHeight] : null")
        self.assertIsNotNone(size, "the stored picture does not open in the browser")
        self.assertGreater(size[0], 0)

    # ---- safety ----

    def test_values_are_shown_as_text_never_as_markup(self):
        self.open_console()
        message = self.call.send(PHONE, XSS)
        question = self.call.question(PHONE, XSS, "[<b>x</b>;Sim]")
        self.sandbox.act("incoming", **{"from": "5511933332222", "text": XSS})
        self.send_item(message)
        self.send_item(question)
        self.wait_for(lambda d: self.css('[data-phone="5511933332222"] .bubble'))
        cases = [
            (f'[data-protocol="{message}"] .text', XSS),
            (f'[data-protocol="{question}"] .text', XSS),
            (f'[data-question="{question}"] button[data-option="<b>x</b>"]', "<b>x</b>"),
            ('[data-phone="5511933332222"] .bubble .text', XSS),
        ]
        for selector, text in cases:
            with self.subTest(selector=selector):
                self.assertEqual(self.driver.execute_script(
                    "return document.querySelector(arguments[0]).textContent", selector), text)
        self.assertEqual(self.css("main img, main b"), [])
        self.assert_no_alert()

    def test_actions_from_another_origin_are_refused(self):
        self.open_console()
        protocol = self.call.send(PHONE, "fica pendente")
        self.send_item(protocol)
        before = self.sandbox.state()
        origin = self.sandbox.origin
        cases = [  # headers besides the credentials
            {"Origin": "http://evil.example"},
            {"Origin": "null"},
            {"Origin": origin.replace("127.0.0.1", "localhost")},
            {"Origin": origin + "/console/"},
            {"Referer": "http://evil.example/console/"},
            {"Referer": f"http://127.0.0.1:{self.sandbox.port}.evil.example/"},
            {},
        ]
        for headers in cases:
            with self.subTest(headers=headers):
                status, body = self.sandbox.request("POST", "/console/api/deliver", {"protocol": protocol}, headers)
                self.assertEqual(status, 403, body)
                status, _ = self.sandbox.request("POST", "/console/api/reset", {}, headers)
                self.assertEqual(status, 403)
        self.assertEqual(self.sandbox.state(), before)
        status, _ = self.sandbox.request("POST", "/console/api/deliver", {"protocol": protocol},
                                         {"Origin": origin}, credentials=False)
        self.assertEqual(status, 401)
        status, _ = self.sandbox.request("GET", "/console/api/deliver?protocol=" + protocol)
        self.assertEqual(status, 405)

        # A page of another origin that posts to the console in the operator's browser,
        # which sends the credentials along.
        page = f"""<!DOCTYPE html><form method="post" action="{origin}/console/api/deliver">
            <input name="protocol" value="{protocol}"></form>
            <script>document.forms[0].submit()</script>"""
        with ForeignSite(page) as site:
            self.driver.get(site.url)
            self.wait_for(lambda d: "POST /console/api/deliver 403" in self.sandbox.log(),
                          message="the foreign page's post never reached the sandbox")
        self.assertEqual(self.sandbox.state(), before)
        self.assertEqual(self.search(protocol)[0], "Status: Não Enviado")

    def test_a_name_rebound_to_the_sandbox_gets_nowhere(self):
        # The browser resolves rebound.example to 127.0.0.1, as a rebinding attacker's
        # name would; the page under that name must reach neither console nor services.
        before = self.sandbox.state()
        for path in ("/console/", "/console/api/state"):
            with self.subTest(path=path):
                self.driver.get(f"http://rebound.example:{self.sandbox.port}{path}")
                self.wait_for(lambda d: f"GET {path} 421" in self.sandbox.log(),
                              message="the rebound request never reached the sandbox")
                self.assertIn('"code":"518"', self.driver.page_source)
        self.driver.get(f"http://localhost:{self.sandbox.port}/console/")
        self.wait_for(lambda d: d.find_element(By.ID, "connection").text.startswith("Live"))
        self.assertEqual(self.sandbox.state(), before)

    def test_credentials_in_the_address_are_answered_with_how_to_open_the_console(self):
        # As a browser does it by itself: only the address carries the credentials.
        self.driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {}})
        self.addCleanup(self.driver.execute_cdp_cmd, "Network.setExtraHTTPHeaders",
                        {"headers": {"Authorization": "Basic " + basic_token()}})
        self.driver.get(f"http://user:zqv@127.0.0.1:{self.sandbox.port}/console/")
        self.wait_for(lambda d: "deixe o navegador pedir as credenciais"
                      in d.find_element(By.ID, "connection").text,
                      message="the page did not say how to open it: "
                      + self.driver.find_element(By.ID, "connection").text)
        self.assertIn(f"http://127.0.0.1:{self.sandbox.port}/console/",
                      self.driver.find_element(By.ID, "connection").text)
        self.assertNotIn("zqv", self.driver.find_element(By.ID, "connection").text)

    # ---- accessibility ----

    def test_landmarks_and_a_label_on_every_control(self):
        self.open_console()
        protocol = self.call.question(PHONE, "Sim ou não?", "[Sim;Não]")
        self.send_item(protocol)
        self.call.send("2001", "Para a lista")
        self.wait_for(lambda d: len(self.css("[data-protocol]")) == 2)
        for landmark in ("header", "nav", "main", "footer"):
            self.assertEqual(len(self.css(landmark)), 1, landmark)
        unnamed = self.driver.execute_script("""
            const name = (e) => {
              if (e.getAttribute('aria-label')) return e.getAttribute('aria-label');
              if (e.getAttribute('aria-labelledby')) return document.getElementById(e.getAttribute('aria-labelledby')).textContent;
              if (e.labels && e.labels.length) return e.labels[0].textContent;
              return e.textContent;
            };
            return [...document.querySelectorAll('button, input, textarea, select, a[href], summary')]
              .filter((e) => !name(e).trim()).map((e) => e.outerHTML);""")
        self.assertEqual(unnamed, [])

    def test_keyboard_only_delivery_keeps_the_focus_through_live_updates(self):
        self.open_console()
        protocol = self.call.send(PHONE, "pelo teclado")
        self.send_item(protocol)
        target = f'[data-protocol="{protocol}"] button[data-action="deliver"]'
        for _ in range(60):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            if self.driver.execute_script(f"return document.activeElement.matches('{target}')"):
                break
        else:
            self.fail("Tab never reached the deliver button")
        # A new send redraws the list; the focus stays on the same button.
        other = self.call.send(PHONE, "outra")
        self.send_item(other)
        self.assertTrue(self.driver.execute_script(f"return document.activeElement.matches('{target}')"))
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_state(protocol, "sent")
        # The button is gone; the focus is on its item, not lost to the page.
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("data-protocol"), protocol)

        question = self.call.question(PHONE, "Digite", "[A;B]")
        self.first(f'[data-question="{question}"] input[name="text"]').send_keys("meio escrito")
        self.call.send(PHONE, "mais uma")
        self.wait_for(lambda d: len(self.css("[data-protocol]")) == 4)
        active = self.driver.switch_to.active_element
        self.assertEqual((active.get_attribute("name"), active.get_attribute("value")), ("text", "meio escrito"))


class ForeignSite:
    """A page served from another origin (another loopback port)."""

    def __init__(self, page):
        body = page.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


if __name__ == "__main__":
    unittest.main()
