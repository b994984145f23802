#!/usr/bin/env python3
"""Writes samples/Danfe.pdf: a one-page demonstration invoice (made-up data).

The PDF objects are written by hand and the cross-reference table is computed
from their byte offsets, so the file needs no PDF library. Run it from any
folder; it writes beside itself. The images come from make_images.cpp.
"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pdf_text(s):
    """A PDF literal string in WinAnsi (Latin-1 for the letters used here)."""
    out = []
    for ch in s.encode("latin-1"):
        c = chr(ch)
        if c in "()\\":
            out.append("\\" + c)
        elif ch < 32 or ch > 126:
            out.append("\\%03o" % ch)
        else:
            out.append(c)
    return "(" + "".join(out) + ")"


def page_content():
    ops = []

    def text(x, y, size, s, bold=False):
        font = "/F2" if bold else "/F1"
        ops.append("BT %s %d Tf %d %d Td %s Tj ET" % (font, size, x, y, pdf_text(s)))

    def box(x, y, w, h):
        ops.append("%d %d %d %d re S" % (x, y, w, h))

    ops.append("0.6 w")
    box(30, 740, 535, 72)
    text(40, 792, 14, "DANFE", bold=True)
    text(40, 776, 8, "Documento Auxiliar da Nota Fiscal Eletrônica")
    text(40, 762, 8, "0 - Entrada   1 - Saída: 1      Nº 000.000.001   Série 001   Folha 1/1")
    text(40, 748, 9, "DOCUMENTO DE DEMONSTRAÇÃO - SEM VALOR FISCAL", bold=True)
    text(330, 792, 8, "CHAVE DE ACESSO")
    text(330, 778, 8, "3508 0599 9990 9091 0270 5500 1000 0000 0151 8005 1273")
    text(330, 760, 7, "Dados fictícios, criados apenas para testar o envio de arquivos.")

    box(30, 680, 535, 52)
    text(40, 718, 7, "EMITENTE")
    text(40, 704, 10, "Empresa Exemplo de Demonstração Ltda", bold=True)
    text(40, 690, 8, "Rua das Amostras, 100 - Centro - Cidade Modelo/SP - CEP 00000-000")
    text(400, 704, 8, "CNPJ 99.999.090/9109-27")
    text(400, 690, 8, "IE 000.000.000.000")

    box(30, 620, 535, 52)
    text(40, 658, 7, "DESTINATÁRIO / REMETENTE")
    text(40, 644, 10, "Cliente de Teste S.A.", bold=True)
    text(40, 630, 8, "Avenida Exemplo, 2000 - Bairro Fictício - Vila Teste/SP")
    text(400, 644, 8, "Emissão: 05/08/2008")
    text(400, 630, 8, "Natureza: Venda de demonstração")

    box(30, 470, 535, 142)
    text(40, 598, 7, "DADOS DOS PRODUTOS / SERVIÇOS")
    header = ["Código", "Descrição", "Qtd.", "Unit. (R$)", "Total (R$)"]
    cols = [40, 100, 330, 390, 470]
    for x, h in zip(cols, header):
        text(x, 584, 8, h, bold=True)
    rows = [
        ["0001", "Caneta esferográfica azul", "10", "1,50", "15,00"],
        ["0002", "Caderno universitário 200 folhas", "2", "18,90", "37,80"],
        ["0003", "Pasta plástica com elástico", "5", "3,20", "16,00"],
    ]
    y = 568
    for row in rows:
        for x, v in zip(cols, row):
            text(x, y, 8, v)
        y -= 14
    ops.append("%d %d m %d %d l S" % (30, 520, 565, 520))
    text(330, 500, 9, "VALOR TOTAL DA NOTA", bold=True)
    text(470, 500, 9, "R$ 68,80", bold=True)

    box(30, 400, 535, 62)
    text(40, 448, 7, "DADOS ADICIONAIS")
    text(40, 434, 8, "Amostra para a demonstração da API Torvane. Nenhum dado corresponde")
    text(40, 422, 8, "a pessoas, empresas ou operações reais.")
    return "\n".join(ops).encode("latin-1")


def build_pdf():
    content = zlib.compress(page_content(), 9)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content)
        + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        b"<< /Title (DANFE de demonstracao) /Producer (make_samples.py) >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n" % (len(objects) + 1)
    out += b"0000000000 65535 f \n"
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info %d 0 R >>\n" % (len(objects) + 1, len(objects))
    out += b"startxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


if __name__ == "__main__":
    with open(os.path.join(HERE, "Danfe.pdf"), "wb") as f:
        f.write(build_pdf())
