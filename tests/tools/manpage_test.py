#!/usr/bin/env python3
"""The hand-written man page and velmora-pack's --help texts name the same commands, the same
options of each command, the same exit statuses and the same installed stub.

    manpage_test.py VELMORA_PACK MAN_PAGE
"""
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def run_help(tool, *args):
    result = subprocess.run([tool, *args, "--help"], capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"{tool} {' '.join(args)} --help: exit status {result.returncode}")
    return result.stdout


def help_commands(text):
    block = text.split("\nCommands:\n", 1)[1].split("\n\n", 1)[0]
    return {m.group(1) for m in re.finditer(r"^  ([a-z]+) ", block, re.M)}


def usage_options(text):
    """The options in the Usage lines of a command's help: its first line and those indented
    under it."""
    lines = text.splitlines()
    usage = [lines[0]]
    for line in lines[1:]:
        if not line.startswith(" "):
            break
        usage.append(line)
    return set(OPTION.findall(" ".join(usage)))


def plain(roff):
    """The words of roff source, without its requests' names and font changes."""
    text = re.sub(r"\\f[BIRP]", "", roff)
    text = text.replace("\\-", "-").replace("\\(mu", "x")
    return re.sub(r"^\.[A-Z]{1,2}\b ?", "", text, flags=re.M)


def sections(roff, request):
    """{title: body} of the .SH or .SS sections of roff."""
    parts = re.split(r"^\.%s (.*)$" % request, roff, flags=re.M)
    return {parts[i].strip('"'): parts[i + 1] for i in range(1, len(parts), 2)}


def main():
    tool, man_path = sys.argv[1], sys.argv[2]
    roff = open(man_path, encoding="utf-8").read()
    faults = []

    def expect_same(what, in_help, in_man):
        if in_help != in_man:
            faults.append(
                f"{what}: only in --help {sorted(in_help - in_man)}, "
                f"only in the man page {sorted(in_man - in_help)}"
            )

    tool_help = run_help(tool)
    commands = help_commands(tool_help)
    if not commands:
        sys.exit("no commands found in velmora-pack --help")
    man_sections = sections(roff, "SH")
    man_commands = sections(man_sections["COMMANDS"], "SS")
    expect_same("commands", commands, set(man_commands))

    command_help = {command: run_help(tool, command) for command in commands}
    all_help = tool_help + "".join(command_help.values())
    expect_same("options", set(OPTION.findall(all_help)), set(OPTION.findall(plain(roff))))

    # Each command's options, from its usage and from the man page's section of it, and from
    # the commands each entry of OPTIONS says it belongs to.
    help_pairs = set()
    for command, text in command_help.items():
        help_pairs |= {(command, option) for option in usage_options(text)}
        expect_same(
            f"options of {command}",
            usage_options(text),
            set(OPTION.findall(plain(man_commands.get(command, "")))),
        )
    man_pairs = set()
    for entry in re.split(r"^\.TP$", man_sections["OPTIONS"], flags=re.M)[1:]:
        words = plain(entry)
        found = OPTION.search(words)
        if not found:
            faults.append(f"an entry of OPTIONS names no option: {words.strip()!r}")
            continue
        option = found.group(1)
        tags = re.match(r"\s*--?[\w-]+[^\n]*\n\s*\(([^)]*)\)", words)
        owners = set(re.findall(r"[a-z]+", tags.group(1))) & commands if tags else set()
        if option != "--help":
            man_pairs |= {(command, option) for command in owners}
    expect_same("options in OPTIONS by command", help_pairs, man_pairs)

    exit_help = tool_help.split("\nExit status:\n", 1)[1]
    expect_same(
        "exit statuses",
        set(re.findall(r"^  (\d+)  ", exit_help, re.M)),
        set(re.findall(r"^\.TP\n\.B (\d+)$", man_sections["EXIT STATUS"], re.M)),
    )

    stub_paths = set(re.findall(r"\.\./\S+", command_help["launcher"]))
    if not stub_paths:
        faults.append("launcher --help names no installed stub path")
    for path in stub_paths:
        if path not in plain(roff):
            faults.append(f"the man page does not name the installed stub {path}")

    # The page must also be one that man renders without complaint.
    groff = shutil.which("groff")
    if not groff:
        sys.exit("groff is missing: apt-get install groff-base")
    result = subprocess.run(
        [groff, "-man", "-ww", "-z", man_path], capture_output=True, text=True, check=False
    )
    if result.returncode != 0 or result.stderr:
        faults.append(f"groff: {result.stderr.strip()}")

    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
