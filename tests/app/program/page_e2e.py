#!/usr/bin/env python3
"""The page in the real window with the real native side, driven by
WebKitWebDriver under Xvfb: the root view boots to the home view under the
production policy, a generated MP4 routed to the page opens its file page
(real analysis, real player), the jobs panel follows task records, and Esc
goes back home. Screenshots go to --shots when given.
"""
import os
import sys

sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from webdriver_client import (  # noqa: E402
    check, check_no_page_errors, make_test_video, page_script_main, save_screenshot, wait_for, watch_page_errors)


def scenario(driver, video, shots):
    wait_for("the home view", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"]');"))
    watch_page_errors(driver)
    check(driver.text(".bar .product") == "Brova", "the header shows the product name")
    wait_for("the settings to arrive",
             lambda: driver.run("return document.documentElement.lang;") == "es", timeout=30)
    title = driver.text("[data-view=\"home\"] h1")
    check(title.startswith("Arrastra"), f"the home view speaks the native language ({title})")
    save_screenshot(driver, shots, "window-home")

    # A dropped file goes through the page's routing to the real media_open.
    driver.run("window.__brovaEvent('brova://drag-drop', {paths: [arguments[0]], position: {x: 2, y: 2}});", video)
    wait_for("the file page", lambda: driver.run(
        "return document.querySelector('section.page.front .file-page .name')?.textContent;") == os.path.basename(video),
        timeout=60)
    tiles = driver.run("return [...document.querySelectorAll('[data-drop-task]')].map((t) => t.dataset.dropTask);")
    check("trim" in tiles and "compress" in tiles, f"the file page offers the video's tasks ({tiles})")
    driver.press("section.page.front .file-page .poster-play")
    state = wait_for("the player to load or prepare", lambda: driver.run("""
        const video = document.querySelector('.file-page video');
        if (video && video.readyState >= 2) return 'ready';
        if (document.querySelector('.file-page [role="status"]')) return 'preparing';
        return null;"""), timeout=60)
    check(state in ("ready", "preparing"), f"the player shows the video or prepares a copy ({state})")
    save_screenshot(driver, shots, "window-file")

    # Task records as the native side sends them reach the jobs panel.
    driver.run("""
        const out = arguments[0].replace(/\\.mp4$/, '-recortado.mp4');
        const task = (state, extra) => ({id: 41, kind: 'trim', input: arguments[0], output: out, state, job: 7,
          recodes_video: false, retrying: false, error: null, warning: null, output_bytes: null, target_bytes: null,
          via: null, encoder: null, stalled: false, ...extra});
        window.__brovaEvent('queue://update', {id: 7, state: 'running', output: out, progress: 0.5, eta_s: 4,
          error: null, stalled: false, recodes_video: false});
        window.__brovaEvent('task://update', task('active', {}));""", video)
    wait_for("the running row", lambda: driver.run(
        "return document.querySelector('aside.jobs .row.active [role=progressbar]')?.getAttribute('aria-valuenow');") == "50")
    driver.run("""window.__brovaEvent('task://update', {id: 41, kind: 'trim', input: arguments[0],
        output: arguments[0], state: 'done', job: 7, recodes_video: false, retrying: false, error: null, warning: null,
        output_bytes: 12345, target_bytes: null, via: 'copy', encoder: null, stalled: false});""", video)
    wait_for("the done row", lambda: driver.run("return !!document.querySelector('aside.jobs .row.done');"))
    save_screenshot(driver, shots, "window-jobs")

    driver.run("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    wait_for("home after Escape", lambda: driver.run("return !!document.querySelector('[data-view=\"home\"] .resume');"))
    check_no_page_errors(driver)


def main():
    return page_script_main(lambda driver, work, shots: scenario(driver, make_test_video(work, "clip de prueba.mp4"), shots),
                            "all page checks passed", "bpg-")


if __name__ == "__main__":
    sys.exit(main())
