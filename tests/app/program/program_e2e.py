#!/usr/bin/env python3
"""The program end to end through its real page bridge: started by
WebKitWebDriver under Xvfb, commands sent the way the page sends them
(window.webkit.messageHandlers.brova.postMessage({cmd, args})).

Checks: ui_scale answers the window's scale and zoom; the page lays itself
out on 1520 page pixels once the window is wide enough, and follows a
resize; an unknown name and a case variant are refused by name; a command
of a registered group answers; a missing argument gets the wrapped text;
the page's system language is the native one (Spanish under LANGUAGE=es).
"""
import argparse
import os
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import BridgeDriver, check, run_program_checks, wait_for  # noqa: E402


def scenario(driver):
    # The page sets its language once its script has run: wait for it, never read it early.
    def spanish():
        found = driver.run("return [navigator.language, document.documentElement.lang];")
        return found if found[0].lower().startswith("es") and found[1] == "es" else None
    language = wait_for("the page to speak Spanish under LANGUAGE=es", spanish, timeout=60)
    check(language, f"under LANGUAGE=es the page speaks Spanish ({language})")

    answer = driver.invoke("ui_scale")
    check(answer == {"ok": True, "value": {"scale": 1.0, "zoom": 0.85}},
          f"ui_scale at the start width answers scale 1 and zoom 0.85 ({answer})")

    driver.s("POST", "/window/rect", {"width": 1900, "height": 900})
    wait_for("the zoom to follow the resize",
             lambda: driver.invoke("ui_scale").get("value", {}).get("zoom") == 1.25, timeout=30)
    width = wait_for("the page width", lambda: driver.run("return window.innerWidth;") == 1520 or None, timeout=30)
    check(width, "a 1900-pixel window lays the page out on 1520 page pixels")

    check(driver.invoke("Task_open") == {"ok": False, "error": "Command Task_open not found"},
          "an unknown name is refused by name")
    check(driver.invoke("ui_scale ") == {"ok": False, "error": "Command ui_scale  not found"},
          "a name with a trailing blank is not the command")

    settings = driver.invoke("settings_get", {"unread": 1})
    check(settings.get("ok") is True and isinstance(settings.get("value"), dict),
          f"settings_get answers the settings record ({str(settings)[:200]})")
    missing = driver.invoke("settings_set")
    check(missing == {"ok": False, "error": "invalid args `value` for command `settings_set`: "
                                            "command settings_set missing required key value"},
          f"a missing argument is named with the wrapped text ({missing})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--driver", required=True)
    options = parser.parse_args()

    return run_program_checks(options.program, options.driver, lambda driver, work: scenario(driver),
                              "all program checks passed", "bpe-", driver_class=BridgeDriver)

if __name__ == "__main__":
    sys.exit(main())
