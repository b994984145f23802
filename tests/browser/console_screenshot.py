#!/usr/bin/env python3
"""Takes docs/console.png: the operator console of a fresh sandbox after a few
sends from the command-line client and some operator actions, in headless
Chromium. Run by scripts/console-screenshot, which builds the programs first."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from console_harness import Client, Sandbox, required_program, start_browser, stop_browser  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def seed(sandbox, client):
    delivered = client.send("5511988887777", "Seu pedido 4521 saiu para entrega.")
    sandbox.act("deliver", protocol=delivered)
    sandbox.act("incoming", **{"from": "5511988887777", "text": "Obrigado! Chega hoje?"})
    client.file("1001", os.path.join(ROOT, "samples", "Danfe.pdf"), "PDF", "Nota fiscal do pedido 4521")
    answered = client.question("5511977776666", "Confirma a visita amanhã às 10h?", "[Sim;Não]")
    sandbox.act("answer", protocol=answered, text="Sim")
    client.question("5511966665555", "Qual horário prefere?", "[Manhã;Tarde]")
    client.send("2001", "Promoção: frete grátis até domingo.")


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "console.png")
    sandbox = Sandbox(required_program("TORVANE_SANDBOX"))
    try:
        seed(sandbox, Client(required_program("TORVANE_CLIENT"), sandbox.port))
        driver = start_browser(width=1200, height=1600)
        try:
            driver.get(sandbox.console_url())
            deadline = time.monotonic() + 10
            while not driver.find_elements("css selector", "[data-protocol]"):
                if time.monotonic() > deadline:
                    raise RuntimeError("the console showed no send")
                time.sleep(0.1)
            time.sleep(0.5)
            driver.save_screenshot(output)
        finally:
            stop_browser(driver)
    finally:
        sandbox.stop()
    print(f"console-screenshot: wrote {output}")


if __name__ == "__main__":
    main()
