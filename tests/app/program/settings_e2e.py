#!/usr/bin/env python3
"""The settings view in the real window with the real native side: the
language, the Discord plan and the usage-log switch are saved as they are
changed, and after a restart the view shows what was saved."""
import argparse
import base64
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import BridgeDriver, check, program_session, script_result, wait_for  # noqa: E402

OPEN_SETTINGS = """
document.querySelectorAll('.bar button')[document.querySelectorAll('.bar button').length - 1].click();"""
VIEW_STATE = """
const view = document.querySelector('section.settings');
if (!view) return null;
return {
  lang: document.documentElement.lang,
  language: view.querySelector('input[name="language"]:checked')?.value,
  tier: [...view.querySelectorAll('[role="radio"]')].find((b) => b.getAttribute('aria-checked') === 'true')?.textContent.trim(),
  log: view.querySelector('input.switch').checked,
  hint: view.querySelector('.card .note').textContent,
};"""


def screenshot(driver, shots, name):
    if shots:
        os.makedirs(shots, exist_ok=True)
        with open(os.path.join(shots, name + ".png"), "wb") as out:
            out.write(base64.b64decode(driver.s("GET", "/screenshot")))


def open_settings(driver):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"], .home');"))
    wait_for("the stored settings", lambda: driver.run("return document.documentElement.lang;") in ("es", "en"),
             timeout=30)
    driver.run(OPEN_SETTINGS)
    return wait_for("the settings view", lambda: driver.run(VIEW_STATE), timeout=30)


def change_settings(driver, shots):
    before = open_settings(driver)
    check(before["lang"] == "es" and before["language"] == "system", f"a new user speaks the system's Spanish ({before})")
    check(before["log"] is True, "the usage log starts on")
    driver.run("document.querySelector('section.settings input[value=\"en\"]').click();")
    wait_for("English", lambda: driver.run("return document.documentElement.lang;") == "en")
    driver.run("[...document.querySelectorAll('section.settings [role=\"radio\"]')]"
               ".find((b) => b.textContent.trim() === 'Nitro').click();")
    # The hint follows the plan once it is stored and the destinations are read again.
    wait_for("the Nitro size", lambda: driver.run(VIEW_STATE)["hint"] != before["hint"], timeout=30)
    driver.run("document.querySelector('section.settings input.switch').click();")
    wait_for("the log switched off", lambda: driver.run(VIEW_STATE)["log"] is False)
    # The native side holds all three changes before the program ends.
    def stored():
        reply = driver.invoke("settings_get")
        value = (reply or {}).get("value") or {}
        return (value.get("language"), value.get("discord_tier"), value.get("report", {}).get("log"))
    wait_for("the stored settings", lambda: stored() == ("en", "nitro", False), timeout=30)
    screenshot(driver, shots, "window-settings")
    return driver.run(VIEW_STATE)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--shots", default="")
    options = parser.parse_args()

    work = tempfile.mkdtemp(prefix="bst-")
    log_path = os.path.join(work, "driver.log")

    def run():
        with program_session(options.driver, options.program, work, log_path, BridgeDriver) as driver:
            changed = change_settings(driver, options.shots)
        with program_session(options.driver, options.program, work, log_path, BridgeDriver) as driver:
            open_settings(driver)
            wait_for("the saved plan", lambda: driver.run(VIEW_STATE)["hint"] == changed["hint"], timeout=30)
            after = driver.run(VIEW_STATE)
            check(after["lang"] == "en" and after["language"] == "en", f"the language survived the restart ({after})")
            check(after["tier"] == "Nitro", f"the Discord plan survived the restart ({after})")
            check(after["log"] is False, f"the usage-log switch survived the restart ({after})")
    return script_result(run, "all settings checks passed", work, log_path)


if __name__ == "__main__":
    sys.exit(main())
