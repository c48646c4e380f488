"""The program started for Explorer actions, as the desktop entry starts it.

Runs under its own X server and session bus (xvfb_session.py, session_bus.conf.in)
with a notification server and file manager of its own (brova-fake-desktop):
each action shows its start notification, which its result then replaces, in
the native language, says the same on standard error, and the program then
ends by itself: with code 0 after a success, 1 after a failure, also with the
clip recorder on in its settings.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

PROGRAM_END = 180  # seconds: WebKit start-up on a loaded machine, the work, the idle wait


def read_log(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def wait_for(condition, limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class Desktop:
    def __init__(self, fake, work, click):
        self.log = os.path.join(work, "desktop.jsonl")
        args = [fake, self.log] + (["--click"] if click else [])
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise SystemExit("the fake desktop did not start")

    def calls(self, name):
        return [c for c in read_log(self.log) if c["call"] == name]

    def stop(self):
        self.process.terminate()
        self.process.wait()


def environment(home, language):
    env = dict(os.environ)
    for name in ("LC_ALL", "LC_MESSAGES", "LANG", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "LANGUAGE": language,
        "NO_AT_BRIDGE": "1",
        "GDK_BACKEND": "x11",
    })
    return env


def run_action(program, home, language, action, file_name, cwd):
    for sub in ("config", "data", "cache", "run"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    started = subprocess.Popen([program, "--action", action, file_name], cwd=cwd,
                               env=environment(home, language),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = started.communicate(timeout=PROGRAM_END)
    except subprocess.TimeoutExpired:
        started.kill()
        out, err = started.communicate()
        raise AssertionError(f"{action} {file_name}: the program did not end by itself\n{err}")
    return started.returncode, err


def said(err, lines):
    """Whether standard error holds these lines, in this order."""
    seen = err.splitlines()
    at = 0
    for line in lines:
        if line not in seen[at:]:
            return False
        at = seen.index(line, at) + 1
    return True


def check(condition, message):
    if not condition:
        raise AssertionError(message)


FAILED_TEXTS = {
    "en": ("Making an MP3 from notes.txt…", "Couldn't finish notes.txt",
           "This file does not look like a video or audio file."),
    "es": ("Creando el MP3 de notes.txt…", "No se ha podido terminar notes.txt",
           "Este archivo no parece un vídeo ni un audio."),
}


def test_failed_action_notifies_its_error(args, work):
    for language, (start, title, body) in FAILED_TEXTS.items():
        language_dir = os.path.join(work, language)
        os.makedirs(language_dir, exist_ok=True)
        desktop = Desktop(args.fake_desktop, language_dir, click=False)
        try:
            folder = os.path.join(language_dir, "videos")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "notes.txt"), "w") as notes:
                notes.write("not a video\n")
            code, err = run_action(args.program, os.path.join(language_dir, "h"),
                                   "es_ES.UTF-8" if language == "es" else "en", "extract-mp3", "notes.txt",
                                   folder)
            check(code == 1, f"a failed action ends with a failure: exit code {code}\n{err}")
            check(said(err, [start, f"{title}: {body}"]), f"{language}: the lines said\n{err}")
            shown = desktop.calls("Notify")
            check([(n["title"], n["body"]) for n in shown] ==
                  [(start, "Brova will let you know when it's done." if language == "en"
                    else "Brova te avisará cuando termine."), (title, body)], f"{language}: {shown}")
            check(all(n["actions"] == [] for n in shown), f"a failure has nothing to click: {shown}")
            check(all(n["app"] == "Brova" for n in shown), shown)
            check(shown[1]["replaces"] == shown[0]["id"], f"the failure takes the start's place: {shown}")
        finally:
            desktop.stop()


DONE_TEXTS = {
    "en": ("Making h264_aac.mp4 compatible…", "Brova will let you know when it's done.",
           "Done: {}", "Click to see it in its folder."),
    "es": ("Haciendo compatible h264_aac.mp4…", "Brova te avisará cuando termine.",
           "Listo: {}", "Haz clic para verlo en su carpeta."),
}


def test_done_action_notifies_and_reveals_the_output(args, work):
    for language, (start, start_body, done_title, done_body) in DONE_TEXTS.items():
        language_dir = os.path.join(work, language)
        folder = os.path.join(language_dir, "videos (1)")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(args.media, "h264_aac.mp4"), folder)
        desktop = Desktop(args.fake_desktop, language_dir, click=True)
        try:
            code, err = run_action(args.program, os.path.join(language_dir, "h"),
                                   "es_ES.UTF-8" if language == "es" else "en", "convert-mp4", "h264_aac.mp4",
                                   folder)
            check(code == 0, f"exit code {code}\n{err}")
            outputs = sorted(set(os.listdir(folder)) - {"h264_aac.mp4"})
            check(said(err, [start, done_title.format(os.path.join(folder, "".join(outputs)))]),
                  f"{language}: the lines said\n{err}")
            check(len(outputs) == 1,
                  f"{language}: one output beside the input: {outputs}\n{desktop.calls('Notify')}\n{err}")
            output = os.path.join(folder, outputs[0])
            shown = desktop.calls("Notify")
            check([(n["title"], n["body"]) for n in shown] ==
                  [(start, start_body), (done_title.format(outputs[0]), done_body)], f"{language}: {shown}")
            check(shown[1]["actions"][:1] == ["default"], f"the completion can be clicked: {shown}")
            check(shown[1]["replaces"] == shown[0]["id"], f"the result takes the start's place: {shown}")
            # The click on the completion (and none on an id nobody was given)
            # showed the output in the file manager.
            revealed = desktop.calls("ShowItems")
            check([[urllib.parse.unquote(u) for u in r["uris"]] for r in revealed] == [["file://" + output]],
                  f"{language}: {revealed} (expected {output})")
        finally:
            desktop.stop()


def test_without_a_notification_server_the_lines_tell(args, work):
    folder = os.path.join(work, "videos")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(os.path.join(args.media, "h264_aac.mp4"), folder)
    code, err = run_action(args.program, os.path.join(work, "h"), "en", "extract-mp3", "h264_aac.mp4", folder)
    outputs = sorted(set(os.listdir(folder)) - {"h264_aac.mp4"})
    check(code == 0 and len(outputs) == 1, f"exit code {code}, outputs {outputs}\n{err}")
    check(said(err, ["Making an MP3 from h264_aac.mp4…", "Done: " + os.path.join(folder, outputs[0])]),
          f"the lines said\n{err}")


# A profile as a user has it after turning the clip recorder on, with the microphone.
CLIPS_ON = {"clips": {"enabled": True, "mic": True}}


def test_refused_action_with_the_recorder_on_ends_with_a_failure(args, work):
    """The recorder is on in the settings, but this start asked only for the action: once the action has
    failed the program ends by itself with code 1, with a notification server and without one."""
    for server in (True, False):
        folder = os.path.join(work, "server" if server else "alone")
        os.makedirs(folder, exist_ok=True)
        shutil.copy(os.path.join(args.media, "h264_aac.mp4"), folder)
        home = os.path.join(folder, "h")
        os.makedirs(os.path.join(home, "config", "brova"), exist_ok=True)
        with open(os.path.join(home, "config", "brova", "settings.json"), "w") as settings:
            json.dump(CLIPS_ON, settings)
        desktop = Desktop(args.fake_desktop, folder, click=False) if server else None
        try:
            code, err = run_action(args.program, home, "en", "compress:10mb", "h264_aac.mp4", folder)
            check(code == 1, f"server {server}: a failed action ends the program with code 1 ({code})\n{err}")
            check(said(err, ["Compressing h264_aac.mp4 to 10 MB…",
                             "Couldn't finish h264_aac.mp4: The video is already smaller than that. "
                             "No need to compress it."]), f"server {server}: the lines said\n{err}")
            check(sorted(os.listdir(folder)) == sorted(["h264_aac.mp4", "h"] + (["desktop.jsonl"] if server else [])),
                  f"server {server}: nothing written beside the file: {os.listdir(folder)}")
        finally:
            if desktop:
                desktop.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--fake-desktop", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--only", help="run only the tests whose name holds this text")
    args = parser.parse_args()
    # Short: the instance socket lives below the home folder and a socket path is short.
    work = tempfile.mkdtemp(prefix="ba-")
    failed = False
    tests = [test_failed_action_notifies_its_error, test_done_action_notifies_and_reveals_the_output,
             test_without_a_notification_server_the_lines_tell,
             test_refused_action_with_the_recorder_on_ends_with_a_failure]
    for test in [t for t in tests if not args.only or args.only in t.__name__]:
        try:
            test(args, os.path.join(work, str(tests.index(test))))
            print(f"ok {test.__name__}")
        except AssertionError as error:
            failed = True
            print(f"FAILED {test.__name__}: {error}")
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
