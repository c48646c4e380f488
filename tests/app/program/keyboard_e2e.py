#!/usr/bin/env python3
"""The keyboard in the real window with the real native side, driven by
WebKitWebDriver under Xvfb: a generated MP4 opens its file page and the
focus is on the page's heading; Enter on a task tile opens the task page with
the focus on its title, and Tab goes on inside that page; the side menu's
next page takes the focus to its own title; Escape goes home with the focus
on the home view's heading; the clips view's "See settings" puts it on the
settings tab's first heading. The keys are the driver's key actions, as a user
presses them. Screenshots go to --shots when given.
"""
import os
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    check, check_no_page_errors, make_test_video, page_script_main, press_key as press, save_screenshot, wait_for,
    watch_page_errors)

ENTER = "\ue007"
TAB = "\ue004"
ESCAPE = "\ue00c"

# Where the focus is, as the user would say it.
FOCUS = """
const active = document.activeElement;
if (!active || active === document.body) return 'body';
const front = document.querySelector('.pages:not(.hidden) section.page.front');
const view = document.querySelector('[data-view]');
if (active.tagName === 'H1' && front && front.contains(active))
  return 'page heading: ' + front.dataset.page + ': ' + active.textContent;
if (active.tagName === 'H1' && view && view.contains(active)) return 'view heading: ' + view.dataset.view;
if (front && front.contains(active)) return 'inside the page: ' + front.dataset.page;
return active.tagName.toLowerCase() + ': ' + (active.textContent || '').trim();
"""


def focus_becomes(driver, what, wanted):
    seen = []

    def there():
        seen.append(driver.run(FOCUS))
        return wanted(seen[-1])
    try:
        wait_for(what, there, timeout=30)
    except Exception:
        check(False, f"{what}: the focus is on {seen[-1] if seen else 'nothing'}")
    return seen[-1]


def front_settled(driver, page):
    wait_for(f"the {page} page in front", lambda: driver.run("""
        const front = document.querySelector('section.page.front');
        return front?.dataset.page === arguments[0] && !document.querySelector('.pages.swap')
          && getComputedStyle(front).visibility === 'visible';""", page), timeout=60)


def scenario(driver, video, shots):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)

    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", video)
    front_settled(driver, "file")
    name = os.path.basename(video)
    focus_becomes(driver, "the file page's heading", lambda f: f == f"page heading: file: {name}")
    check(True, "an opened file's page has the focus on its heading")

    driver.run("document.querySelector('section.page.front [data-drop-task=\"compress\"]').focus();")
    press(driver, ENTER)
    front_settled(driver, "compress")
    title = wait_for("the compress page's title", lambda: driver.run(
        "return document.querySelector('section.page.front h1')?.textContent ?? null;"))
    focus_becomes(driver, "the compress page's title", lambda f: f == f"page heading: compress: {title}")
    save_screenshot(driver, shots, "keyboard-window-compress")
    check(True, "Enter on a task tile opens the task page with the focus on its title")
    press(driver, TAB)
    focus_becomes(driver, "the next control of the page", lambda f: f.startswith("inside the page: compress"))
    check(True, "Tab from the title goes on inside the task page")

    driver.run("document.querySelector('section.page.front .side-menu .item:not(.current)').focus();")
    press(driver, ENTER)
    other = wait_for("another task page", lambda: driver.run("""
        const front = document.querySelector('section.page.front');
        return front && front.dataset.page !== 'compress' && !document.querySelector('.pages.swap') ? front.dataset.page : null;"""))
    focus_becomes(driver, f"the {other} page's title", lambda f: f.startswith(f"page heading: {other}: "))
    check(True, "the side menu's page takes the focus to its own title")

    press(driver, ESCAPE)
    focus_becomes(driver, "the home view's heading", lambda f: f == "view heading: home")
    save_screenshot(driver, shots, "keyboard-window-home")
    check(True, "Escape goes home with the focus on its heading")

    # The clips view's "See settings" shows the settings tab with the focus on its first heading.
    wait_for("the clips card", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"] .clips-card');"),
             timeout=60)
    driver.run("document.querySelector('[data-view=\"home\"] .clips-card').click();")
    wait_for("the clips view's settings button", lambda: driver.run(
        "return !!document.querySelector('[data-view=\"clips\"] .hero-actions button:not(.primary)');"), timeout=60)
    driver.run("document.querySelector('[data-view=\"clips\"] .hero-actions button:not(.primary)').focus();")
    press(driver, ENTER)
    heading = wait_for("the settings tab", lambda: driver.run(
        "const view = document.querySelector('[data-view=\"clips\"]');"
        "return view && !view.querySelector('.hero') ? view.querySelector('h2')?.textContent ?? null : null;"), timeout=30)
    focus_becomes(driver, "the settings tab's heading", lambda f: f == f"h2: {heading}")
    check(True, "See settings puts the focus on the settings tab's heading")
    check_no_page_errors(driver)


def main():
    return page_script_main(lambda driver, work, shots: scenario(driver, make_test_video(work, "paseo en bici.mp4"), shots),
                            "all keyboard checks passed", "bkb-")


if __name__ == "__main__":
    sys.exit(main())
