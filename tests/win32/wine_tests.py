#!/usr/bin/env python3
"""brenvik.exe under Wine, worked through its real windows by win_driver.exe, with recording
archiver DLLs of the tests' own installed beside it."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The window tests' private Xvfb, shared with the libraries' tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "archivers",
                                "kit", "tests", "support"))
import xvfb_display  # noqa: E402

ARGS = None
WINE_ENV = {}
ALL_LIBS = ["Unlha32.DLL", "Unzip32.DLL", "Zip32j.DLL", "ZIP32.DLL", "cab32.DLL",
            "tar32.DLL", "Bga32.DLL", "Unarj32j.DLL", "unrar32.DLL", "Unrar.DLL"]
CAPTIONS = ["LZH", "ZIP", "CAB", "TAR", "TBZ", "TGZ", "GZA", "BZA", "キャンセル",
            "EXE(LZH)", "EXE(ZIP)", "EXE(CAB)", "EXE(GZA)", "EXE(BZA)"]
POSITIONS = [(0, 0), (1080, 0), (2160, 0), (3240, 0), (0, 360), (1080, 360), (2160, 360),
             (3240, 360), (1680, 1680), (0, 840), (1080, 840), (2160, 840), (3240, 840),
             (0, 1200)]


def have_japanese_locale():
    out = subprocess.run(["locale", "-a"], stdout=subprocess.PIPE, text=True).stdout
    return "ja_jp.utf8" in out.lower().split()


def win(path):
    return "Z:" + path.replace("/", "\\")


def start_session(prefix):
    """One Xvfb and one Wine prefix for the whole run: Wine's first start is slow."""
    env = dict(os.environ)
    env.update(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    xvfb = None
    if not env.get("DISPLAY"):
        xvfb = xvfb_display.Display(env, screen="1280x1024x24")
        env = xvfb.env
    subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    WINE_ENV.update(env)
    return xvfb


class Program(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="brenvik-wine-")
        self.inst = os.path.join(self.tmp, "inst")
        self.w = os.path.join(self.tmp, "w")
        os.makedirs(self.w)
        self.log = os.path.join(self.tmp, "record.log")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def install(self, libs=ALL_LIBS, sfx=True):
        os.makedirs(self.inst, exist_ok=True)
        shutil.copy(ARGS.exe, os.path.join(self.inst, "brenvik.exe"))
        for lib in libs:
            shutil.copy(ARGS.recorder, os.path.join(self.inst, lib))
        if sfx:
            with open(os.path.join(self.inst, "SFX32GUI.DAT"), "wb") as f:
                f.write(b"stub")

    def file(self, name, content=b"x"):
        path = os.path.join(self.w, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def run_drop(self, argument_text, *actions, env=None, cwd=None):
        e = dict(WINE_ENV)
        e["BRENVIK_RECORD"] = win(self.log)
        e.update(env or {})
        out = subprocess.run(["wine", ARGS.driver, win(os.path.join(self.inst, "brenvik.exe")),
                              argument_text, *actions], env=e, cwd=cwd or self.tmp,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return out.stdout.decode("utf-8", "replace").splitlines()

    def record(self, encoding="cp1252"):
        if not os.path.exists(self.log):
            return []
        with open(self.log, "rb") as f:
            return f.read().decode(encoding).splitlines()

    def main_calls(self, encoding="cp1252"):
        return [line for line in self.record(encoding)
                if line.split(" ")[0].split(".")[-1] in
                ("Unlha", "UnZip", "Zip", "Cab", "Tar", "Bga", "UnGCA", "Unarj", "Unrar")]

    @staticmethod
    def drop(*paths):
        return " ".join('"%s"' % win(p) for p in paths)

    def test_no_arguments_shows_the_notice_and_touches_no_library(self):
        self.install()
        out = self.run_drop("", "ok")
        self.assertEqual(out, ["box title=brenvik icon=none buttons=OK text=このEXEはD&Dで動作します",
                               "exit 0"])
        self.assertEqual(self.record(), [])

    def test_typical_drop_builds_a_zip_from_the_list(self):
        self.install()
        a, b = self.file("a.txt"), self.file("b.txt")
        out = self.run_drop(self.drop(a, b), "pick:ZIP")
        self.assertEqual(out[-1], "exit 0")
        calls = self.main_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertTrue(calls[0].lower().startswith("zip32j.zip hwnd=0 out=empty size=0 [-r "),
                        calls)
        self.assertIn(" %s %s\\ @" % (win(self.w) + "\\a", win(self.w)), calls[0])
        self.assertIn("list a.txt\\r\\nb.txt\\r\\n\\r\\n", self.record())
        list_file = calls[0].rsplit("@", 1)[1].rstrip("]")
        self.assertFalse(os.path.exists(list_file.replace("Z:", "").replace("\\", "/")))

    def test_mixed_drop_extracts_every_item_into_the_first_items_folder(self):
        self.install()
        docs = os.path.join(self.w, "docs")
        os.makedirs(docs)
        notes = self.file("notes.txt")
        lzh = self.file("a.lzh", b"RECORDED-ARCHIVE Unlha32\n")
        zp = self.file("b.zip", b"RECORDED-ARCHIVE Unzip32\n")
        out = self.run_drop(self.drop(docs, notes, lzh, zp))
        self.assertEqual(out, ["exit 0"])
        calls = self.main_calls()
        self.assertEqual([c.split(" ")[0] for c in calls], ["Unlha32.Unlha", "Unzip32.UnZip"])
        for c in calls:
            self.assertIn(" %s\\ " % win(self.w), c)

    def test_every_mode_calls_its_library_and_the_self_extracting_step(self):
        self.install()
        a = self.file("a.txt")
        expected = {"LZH": ["Unlha32.Unlha"], "ZIP": ["Zip32j.Zip"], "CAB": ["cab32.Cab"],
                    "TAR": ["tar32.Tar"], "TBZ": ["tar32.Tar"], "TGZ": ["tar32.Tar"],
                    "GZA": ["Bga32.Bga"], "BZA": ["Bga32.Bga"],
                    "EXE(LZH)": ["Unlha32.Unlha"] * 2, "EXE(ZIP)": ["Zip32j.Zip"] * 2,
                    "EXE(CAB)": ["cab32.Cab"] * 2, "EXE(GZA)": ["Bga32.Bga"] * 2,
                    "EXE(BZA)": ["Bga32.Bga"] * 2}
        intermediate = {"EXE(LZH)": "a.lzh", "EXE(CAB)": "a.cab", "EXE(GZA)": "a.gza",
                        "EXE(BZA)": "a.bza"}
        for caption, libs in expected.items():
            with self.subTest(caption):
                if os.path.exists(self.log):
                    os.remove(self.log)
                # The recording DLLs write no archive: the one the self-extracting step
                # deletes afterwards is made here.
                made = intermediate.get(caption)
                if made:
                    self.file(made)
                out = self.run_drop(self.drop(a), "pick:" + caption)
                self.assertEqual(out[-1], "exit 0", out)
                self.assertEqual([c.split(" ")[0].lower() for c in self.main_calls()],
                                 [lib.lower() for lib in libs])
                if made:
                    self.assertFalse(os.path.exists(os.path.join(self.w, made)))

    def test_a_failure_shows_the_error_box(self):
        self.install()
        a = self.file("a.txt")
        out = self.run_drop(self.drop(a), "pick:ZIP", "ok", env={"BRENVIK_RESULT_zip32j": "0x105"})
        self.assertEqual(out[-2:], ["box title=Failed icon=stop buttons=OK "
                                    "text=失敗しました。Error Code:0x105", "exit 1"])

    def test_picker_geometry_tab_order_and_no_default_button(self):
        self.install()
        a = self.file("a.txt")
        out = self.run_drop(self.drop(a), "pick:キャンセル")
        head = out[0].split(" ")
        self.assertEqual(head[1], "caption=圧縮形式")
        w, h = (int(v) for v in head[2][len("client="):].split("x"))
        self.assertLessEqual(abs(w - 4335), 15)
        self.assertLessEqual(abs(h - 2145), 15)
        self.assertEqual(head[3:], ["sizable=0", "minimize=0", "maximize=0"])
        buttons = out[1:15]
        for i, line in enumerate(buttons):
            parts = line.split(" ")
            self.assertEqual(parts[1:3], [str(i), CAPTIONS[i]])
            left, top = (int(v) for v in parts[4][3:].split(","))
            bw, bh = (int(v) for v in parts[5][5:].split("x"))
            self.assertLessEqual(abs(left - POSITIONS[i][0]), 15, line)
            self.assertLessEqual(abs(top - POSITIONS[i][1]), 15, line)
            self.assertLessEqual(abs(bw - 1095), 15, line)
            self.assertLessEqual(abs(bh - 375), 15, line)
            self.assertEqual(parts[6:], ["default=0", "tabstop=1"], line)
        self.assertEqual(out[-1], "exit 0")
        self.assertEqual(self.main_calls(), [])

    def test_availability_follows_the_installed_files(self):
        self.install(libs=["Unlha32.DLL", "Zip32j.DLL", "ZIP32.DLL"], sfx=False)
        a = self.file("a.txt")
        out = self.run_drop(self.drop(a), "pick:キャンセル")
        enabled = [line.split(" ")[2] for line in out[1:15] if "enabled=1" in line]
        self.assertEqual(enabled, ["LZH", "ZIP", "キャンセル", "EXE(LZH)"])

    def test_closing_the_picker_is_cancel(self):
        self.install()
        a = self.file("a.txt")
        out = self.run_drop(self.drop(a), "close")
        self.assertEqual(out, ["close 圧縮形式", "exit 0"])
        self.assertEqual(self.main_calls(), [])

    def test_a_dll_planted_in_the_current_folder_is_never_loaded(self):
        libs = [lib for lib in ALL_LIBS if lib != "Unlha32.DLL"]
        self.install(libs=libs)
        shutil.copy(ARGS.recorder, os.path.join(self.w, "Unlha32.DLL"))
        lzh = self.file("a.lzh", b"RECORDED-ARCHIVE Unlha32\n")
        out = self.run_drop(self.drop(lzh), "pick:キャンセル", cwd=self.w)
        lzh_button = [line for line in out if line.split(" ")[2:3] == ["LZH"]]
        self.assertIn("enabled=0", lzh_button[0])
        self.assertEqual([line for line in self.record() if line.startswith("Unlha32")], [])

    @unittest.skipUnless(have_japanese_locale(), "needs the ja_JP.UTF-8 locale")
    def test_japanese_names_reach_the_library_in_code_page_932(self):
        self.install()
        a = self.file("日本語 メモ.txt")
        out = self.run_drop(self.drop(a), "pick:ZIP", env={"LC_ALL": "ja_JP.UTF-8"})
        self.assertEqual(out[-1], "exit 0")
        self.assertIn('list "日本語 メモ.txt"\\r\\n\\r\\n', self.record("cp932"))
        self.assertIn('"%s\\日本語 メモ" ' % win(self.w), self.main_calls("cp932")[0])

    @unittest.skipUnless(have_japanese_locale(), "needs the ja_JP.UTF-8 locale")
    def test_a_name_code_page_932_cannot_carry_is_a_platform_error(self):
        self.install()
        a = self.file("ā.txt")
        out = self.run_drop(self.drop(a), "ok", env={"LC_ALL": "ja_JP.UTF-8"})
        self.assertTrue(out[0].startswith("box title=brenvik icon=stop"), out)
        self.assertIn("cannot represent", out[0])
        self.assertEqual(out[-1], "exit 2")
        self.assertEqual(self.main_calls(), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("exe", "driver", "recorder", "prefix"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    if not shutil.which("wine") or not shutil.which("Xvfb"):
        print("wine or Xvfb missing")
        return 1
    xvfb = start_session(ARGS.prefix)
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
        return 0 if program.result.wasSuccessful() else 1
    finally:
        if xvfb:
            xvfb.close()
        subprocess.run(["wineserver", "-k"], env=WINE_ENV, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    sys.exit(main())
