#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The documents against the programs: psuctl --help, its man page, the
README's and docs/psuctl.md's synopsis name the same commands and options;
psu-sim's and psu-panel's --help the options of their man pages; every link
of the README and docs/ leads to a file (and heading) that is there; the
README's psuctl examples and its PyVISA session run as written against
psu-sim, printing what their comments say.
Usage: test_docs.py PSU_SIM PSUCTL PSU_PANEL SOURCE_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "cli"))
from servedsim import TIMEOUT_S, served, stop, wait_line  # noqa: E402

SIM, PSUCTL, PANEL, SOURCE = sys.argv[1:5]
SOURCE = Path(SOURCE)
README = SOURCE / "README.md"
MAN = SOURCE / "packaging" / "man"


def run(program, *args, env=None):
    p = subprocess.run([program, *args], capture_output=True, text=True, timeout=TIMEOUT_S, env=env,
                       stdin=subprocess.DEVNULL)
    return p


def no_display_env():
    env = dict(os.environ)
    for v in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(v, None)
    return env


# ---- roff: the few requests our man pages use ---------------------------
def roff_text(line):
    """A roff line as text: font requests joined without blanks, escapes undone."""
    m = re.match(r"^\.(B|I|BI|BR|IB|IR|RB|RI)\s+(.*)$", line)
    if m:
        args = re.findall(r'"([^"]*)"|(\S+)', m.group(2))
        line = "".join(a or b for a, b in args)
    elif line.startswith("."):
        return ""
    line = re.sub(r"\\f[BIRP]", "", line)
    line = line.replace("\\-", "-").replace("\\%", "").replace("\\(en", "-").replace("\\ ", " ")
    return line.strip()


def man_sections(page):
    """{section name: [lines]} of a man page."""
    sections, name = {}, None
    for line in (MAN / page).read_text(encoding="utf-8").splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def man_tags(lines):
    """The tag line of every .TP (the line after it), as text."""
    return [roff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line.startswith(".TP")]


def long_options(texts):
    return {m for t in texts for m in re.findall(r"(?<![\w-])--([a-z][a-z-]*)", t)}


# ---- psuctl --help --------------------------------------------------------
def help_sections(text):
    """The commands' synopses and the options' names of psuctl --help."""
    commands, options, part = [], set(), None
    for line in text.splitlines():
        if line in ("Commands:", "Options:", "Arguments:"):
            part = line
            continue
        if not line.strip():
            if part == "Commands:":
                part = None
            continue
        if part == "Commands:" and re.match(r"^  \S", line):
            commands.append(re.split(r"\s{2,}", line.strip())[0])
        elif part == "Options:":
            options |= long_options([line.split("  ", 2)[1] if line.startswith("  ") else ""])
    return commands, options


def markdown_synopsis(path, heading):
    """The psuctl synopsis block after heading: its usage line and the commands' synopses."""
    text = path.read_text(encoding="utf-8")
    start = text.index(heading)
    lines = text[start:].splitlines()
    block, seen = [], False
    for line in lines[1:]:
        if line.startswith("    psuctl ["):
            seen = True
        if seen:
            if not line.startswith("    "):
                break
            block.append(line[4:])
    usage = block[0]
    commands = [re.split(r"\s{2,}", l.strip())[0] for l in block[1:] if re.match(r"^  \S", l)]
    return usage, commands, long_options(block)


class Synopses(unittest.TestCase):
    def setUp(self):
        self.help = run(PSUCTL, "--help", env=no_display_env())
        self.assertEqual(self.help.returncode, 0, self.help.stderr)
        self.commands, self.options = help_sections(self.help.stdout)
        self.usage = self.help.stdout.splitlines()[0].removeprefix("Usage: ")

    def test_help_lists_every_command(self):
        names = [c.split()[0] for c in self.commands]
        self.assertEqual(names, ["read", "set", "output", "address", "poll", "serve"])

    def test_man_page_commands_and_options(self):
        s = man_sections("psuctl.1")
        self.assertEqual(man_tags(s["COMMANDS"]), self.commands)
        self.assertEqual(long_options(man_tags(s["OPTIONS"])), self.options)
        synopsis = " ".join(filter(None, (roff_text(l) for l in s["SYNOPSIS"])))
        self.assertEqual(synopsis.replace("[ ", "[").replace(" ]", "]"), self.usage)

    def test_readme_and_manual_synopsis(self):
        for path, heading in ((README, "## psuctl"), (SOURCE / "docs" / "psuctl.md", "## Synopsis")):
            with self.subTest(path=path.name):
                usage, commands, options = markdown_synopsis(path, heading)
                self.assertEqual(usage, self.usage)
                self.assertEqual(commands, self.commands)
                self.assertEqual(options, self.options)

    def test_other_programs_options_in_their_man_pages(self):
        for program, page in ((SIM, "psu-sim.1"), (PANEL, "psu-panel.1")):
            with self.subTest(page=page):
                h = run(program, "--help", env=no_display_env())
                self.assertEqual(h.returncode, 0, h.stderr)
                helped = long_options(l for l in h.stdout.splitlines() if re.match(r"^\s+(-\w, )?--", l))
                self.assertEqual(long_options(man_tags(man_sections(page)["OPTIONS"])), helped)

    def test_every_program_has_version(self):
        for program, name in ((SIM, "psu-sim"), (PSUCTL, "psuctl"), (PANEL, "psu-panel")):
            with self.subTest(program=name):
                v = run(program, "--version", env=no_display_env())
                self.assertEqual(v.returncode, 0, v.stderr)
                self.assertRegex(v.stdout, rf"^{name} \d+\.\d+\.\d+\n$")


class Links(unittest.TestCase):
    @staticmethod
    def anchors(path):
        out = set()
        for line in path.read_text(encoding="utf-8").splitlines():
            if line.startswith("#"):
                title = line.lstrip("#").strip().lower()
                out.add(re.sub(r"[^\w\- ]", "", title).replace(" ", "-"))
        return out

    def test_every_link_leads_somewhere(self):
        pages = [README, *sorted((SOURCE / "docs").glob("*.md"))]
        for page in pages:
            text = re.sub(r"```.*?```", "", page.read_text(encoding="utf-8"), flags=re.S)
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"^[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                dest = (page.parent / file).resolve() if file else page
                with self.subTest(page=page.name, link=target):
                    self.assertTrue(dest.exists(), f"{page.name}: {target} leads nowhere")
                    if anchor and dest.suffix == ".md":
                        self.assertIn(anchor, self.anchors(dest))


class ReadmeExamples(unittest.TestCase):
    """The README's commands, run as written (the device the simulator's)."""

    def test_psuctl_examples(self):
        lines = [l[4:] for l in README.read_text(encoding="utf-8").splitlines()
                 if re.match(r"^    psuctl (?!\[)", l) and "|" not in l]   # not the synopsis
        self.assertGreaterEqual(len(lines), 5, lines)
        with tempfile.TemporaryDirectory() as tmp:
            link = Path(tmp) / "ttySIM"
            sim = subprocess.Popen([SIM, "--link", str(link), "--no-stdin"], stdout=subprocess.PIPE, text=True)
            try:
                wait_line(sim.stdout, r"^psu-sim: ready ", "psu-sim ready")
                env = dict(os.environ, PSU_PANEL_COM1=str(link))
                for line in lines:
                    command, _, comment = line.partition("#")
                    args = command.split()[1:]
                    with self.subTest(example=line):
                        if "serve" in args:
                            self.serve(args, link, env, tmp)
                            continue
                        p = subprocess.run([PSUCTL, *(str(link) if a == "/dev/ttyUSB0" else a for a in args)],
                                           capture_output=True, text=True, timeout=TIMEOUT_S, env=env, cwd=tmp)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        if comment.strip():
                            self.assertEqual(p.stdout.strip(), comment.strip())
            finally:
                stop(sim)
                sim.stdout.close()

    def serve(self, args, link, env, cwd):
        args = [str(link) if a == "/dev/ttyUSB0" else a for a in args] + ["--listen", "127.0.0.1:0"]
        serve = subprocess.Popen([PSUCTL, *args], stderr=subprocess.PIPE, text=True, env=env, cwd=cwd)
        try:
            wait_line(serve.stderr, r"SCPI server listening on 127\.0\.0\.1:\d+$", "listening")
        finally:
            self.assertEqual(stop(serve), 0)
            serve.stderr.close()

    def test_pyvisa_session(self):
        try:
            import pyvisa  # noqa: F401
        except ImportError:
            self.skipTest("needs python3-pyvisa and python3-pyvisa-py")
        text = README.read_text(encoding="utf-8")
        m = re.search(r"\n((?:    .*\n|\n)*?    import pyvisa\n(?:    .*\n)+)", text)
        self.assertIsNotNone(m)
        code = "\n".join(l[4:] for l in m.group(1).splitlines())
        with served(SIM, PSUCTL) as s:
            code = code.replace("127.0.0.1::5025", f"127.0.0.1::{s.port}")
            p = subprocess.run([sys.executable, "-B", "-c", code], capture_output=True, text=True,
                               timeout=3 * TIMEOUT_S)
            self.assertEqual(p.returncode, 0, p.stderr)
            # It prints the measured voltage and an empty error queue.
            self.assertEqual(p.stdout.split(), ["3.30", '0,"No', 'error"'])
            self.assertIn("01 06 00 02 00 01 E9 CA", s.frames())   # OUTP ON


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
