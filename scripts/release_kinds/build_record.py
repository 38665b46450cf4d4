"""BUILDINFO: the same when what the targets made, linked and are
licensed under is; its tools' versions that differ are reported."""
import difflib

from buildinfo import TOOL_KEYS
from release_kinds import no_programs as programs  # noqa: F401

remake = None


def compare_text(published, rebuilt):
    def split(text):
        made, tools = [], []
        section = ""
        for line in text.splitlines():
            if line.startswith("["):
                section = line
                continue
            key = line.partition(": ")[0]
            (tools if key in TOOL_KEYS else made).append(f"{section} {line}")
        return made, tools
    (made_a, tools_a), (made_b, tools_b) = split(published), split(rebuilt)
    tools = [l for l in difflib.unified_diff(tools_a, tools_b, "BUILDINFO", "rebuilt", n=0, lineterm="")
             if l[:1] in "+-" and not l.startswith(("---", "+++"))]
    if made_a != made_b:
        diff = difflib.unified_diff(made_a, made_b, "BUILDINFO", "rebuilt", n=0, lineterm="")
        return False, "what the targets made differs:\n" + "\n".join(diff)
    if tools:
        return True, ("identical in what was made; the tools' versions differ:\n"
                      + "\n".join(tools))
    return True, "identical"


def compare(name, published, rebuilt, rebuild):
    return compare_text(published.read_text(), rebuilt.read_text())
