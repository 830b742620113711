#!/usr/bin/env python3
"""End-to-end test of the install target: the files a node gets.

Usage: install_e2e.py VESK_BINARY SOURCE_DIR [unittest options]

Installs the build (the directory of VESK_BINARY) into a scratch DESTDIR with
`cmake --install` and checks the layout the package and the manual pages
describe: the four programs, the manual pages (rendered by man(1) without a
warning, when man is there), the configuration and logrotate files, the
installation directory with its links, the uuxqt command links, and the
systemd units (checked by `systemd-analyze verify`, when it is there, on
copies whose programs point into the scratch tree), and `vesk /CHECK` on a
copy of the installed example; the Debian maintainer scripts parse.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = None


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(r"%s:[A-Z]+=(.*)" % re.escape(name), line)
            if m:
                return m.group(1)
    return None


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dest = tempfile.mkdtemp(prefix="vesk-install-")
        r = subprocess.run(["cmake", "--install", BUILD], env=dict(os.environ, DESTDIR=cls.dest),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.output = r.stdout.decode()
        cls.code = r.returncode
        cls.prefix = cache_value("CMAKE_INSTALL_PREFIX")
        cls.installation = cache_value("VESK_INSTALLATION_DIR")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dest, True)

    def staged(self, path):
        return self.dest + path

    def test_install_succeeds(self):
        self.assertEqual(self.code, 0, self.output)

    def test_programs_and_manual_pages(self):
        for program in ("vesk", "vesk-deliver", "vesk-rmail", "vesk-rnews"):
            self.assertTrue(os.access(self.staged(self.prefix + "/sbin/" + program), os.X_OK), program)
        man = shutil.which("man")
        for page in ("man8/vesk.8", "man8/vesk-deliver.8", "man8/vesk-rmail.8", "man8/vesk-rnews.8",
                     "man5/gateway.cfg.5"):
            base = self.staged(self.prefix + "/share/man/" + page)
            path = base + ".gz" if os.path.exists(base + ".gz") else base
            self.assertTrue(os.path.exists(path), page)
            if man and not page.endswith("rnews.8"):
                r = subprocess.run([man, "--warnings=all", "-l", path], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8"))
                self.assertEqual(r.returncode, 0, page)
                self.assertEqual(r.stderr.decode(), "", page)
                self.assertNotIn("@VESK", r.stdout.decode(), page)

    def test_gateway_cfg_page_names_every_keyword_of_the_example(self):
        with open(os.path.join(BUILD, "doc", "man", "gateway.cfg.5")) as f:
            page = f.read().replace("\\-", "-")
        with open(os.path.join(SOURCE, "examples", "installation", "gateway.cfg")) as f:
            example = f.read()
        keywords = set(re.findall(r"^;? *\*? *([A-Z][A-Z0-9_=-]{2,}) ", example, re.M))
        self.assertGreater(len(keywords), 60)
        for k in sorted(keywords):
            self.assertIn(k, page)

    def test_installation_configuration_and_links(self):
        etc = cache_value("CMAKE_INSTALL_SYSCONFDIR") or "etc"
        if not etc.startswith("/"):
            etc = "/etc" if self.prefix == "/usr" and etc == "etc" else self.prefix + "/" + etc
        for name in ("gateway.cfg", "GATEWAY.MSG", "files.lst"):
            self.assertTrue(os.path.isfile(self.staged(etc + "/vesk/" + name)), name)
            link = self.staged(self.installation + "/" + name)
            self.assertEqual(os.readlink(link), etc + "/vesk/" + name)
        self.assertTrue(os.path.isfile(self.staged(etc + "/logrotate.d/vesk")))
        for sub in ("inbound", "outbound", "spool/feed", "bags", "hold", "lists", "tmp"):
            self.assertTrue(os.path.isdir(self.staged(self.installation + "/" + sub)), sub)
        log_dir = os.readlink(self.staged(self.installation + "/logs"))
        self.assertTrue(os.path.isdir(self.staged(log_dir)))
        with open(self.staged(etc + "/logrotate.d/vesk")) as f:
            self.assertTrue(f.read().startswith(log_dir + "/*.log {"))
        for name, target in (("rmail", "vesk-rmail"), ("rnews", "vesk-rnews")):
            self.assertEqual(os.readlink(self.staged(self.prefix + "/lib/vesk/uucp/" + name)),
                             self.prefix + "/sbin/" + target)

    def test_check_passes_on_the_installed_example(self):
        # The installation as a node sees it: its links followed into the
        # staged tree (they name the final paths).
        work = tempfile.mkdtemp(prefix="vesk-installed-")
        self.addCleanup(shutil.rmtree, work, True)
        src = self.staged(self.installation)
        for name in os.listdir(src):
            path = os.path.join(src, name)
            real = self.staged(os.readlink(path)) if os.path.islink(path) else path
            if os.path.isdir(real):
                shutil.copytree(real, os.path.join(work, name))
            else:
                shutil.copy2(real, os.path.join(work, name))
        before = sorted(os.listdir(work))
        r = subprocess.run([self.staged(self.prefix + "/sbin/vesk"), "/CHECK"], cwd=work,
                           env=dict(os.environ, TEMP="", TMP=""), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual((r.returncode, r.stdout.decode()), (0, "gateway.cfg: no problems found\n"))
        self.assertEqual(sorted(os.listdir(work)), before)

    def test_maintainer_scripts_parse(self):
        # Generated with the build's paths; a syntax error would stop dpkg
        # half-way through an installation.
        for name in ("postinst", "prerm", "postrm"):
            path = os.path.join(BUILD, "packaging", "debian", name)
            with open(path) as f:
                text = f.read()
            self.assertNotIn("@VESK", text, name)
            r = subprocess.run(["sh", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            self.assertEqual(r.returncode, 0, name + ": " + r.stdout.decode())

    def test_systemd_units(self):
        unit_dir = cache_value("VESK_SYSTEMD_UNIT_DIR")
        with open(self.staged(unit_dir + "/vesk.service")) as f:
            service = f.read()
        sbin = self.prefix + "/sbin"
        self.assertIn("ExecStart=%s/vesk /NOLOGO\n" % sbin, service)
        self.assertIn("ExecStart=%s/vesk-deliver -d %s\n" % (sbin, self.installation), service)
        self.assertIn("WorkingDirectory=%s\n" % self.installation, service)
        analyze = shutil.which("systemd-analyze")
        if not analyze:
            self.skipTest("systemd-analyze is not installed")
        work = tempfile.mkdtemp(prefix="vesk-units-")
        self.addCleanup(shutil.rmtree, work, True)
        for unit in ("vesk.service", "vesk.timer"):
            with open(self.staged(unit_dir + "/" + unit)) as f:
                text = f.read()
            text = text.replace(sbin + "/", self.staged(sbin) + "/")
            text = re.sub(r"^Documentation=.*\n", "", text, flags=re.M)
            with open(os.path.join(work, unit), "w") as f:
                f.write(text)
        r = subprocess.run([analyze, "verify", os.path.join(work, "vesk.service"), os.path.join(work, "vesk.timer")],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(r.returncode, 0, r.stdout.decode())


def main():
    global BUILD, SOURCE
    if len(sys.argv) < 3:
        sys.exit("usage: install_e2e.py VESK_BINARY SOURCE_DIR [unittest options]")
    BUILD = os.path.dirname(os.path.abspath(sys.argv[1]))
    SOURCE = os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


SOURCE = None

if __name__ == "__main__":
    main()
