#!/usr/bin/env python3
"""Builds the Debian package from a build tree, unpacks it into a scratch root and runs what
it installed: the desktop entry and AppStream data validate, the manual pages and the shell
completion are in place, the installed quendel-cli scans the sample image, and the completion
offers every command and option that quendel-cli's own help lists.

usage: check_package.py BUILD_DIR SOURCE_DIR VERSION
"""
import json
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile

APP_ID = "com.tarnwick.Quendel"
SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def help_options(cli, command=None):
    """The long options of a command (or the program) as its --help lists them."""
    text = run([cli] + ([command] if command else []) + ["--help"]).stdout
    options = text.split("Options:", 1)[1].split("Subcommands:", 1)[0]
    return set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", options))


def help_commands(cli):
    text = run([cli, "--help"]).stdout.split("Subcommands:", 1)[1]
    return set(re.findall(r"^  ([a-z][a-z-]*)\s", text, re.M))


def complete(completion, words):
    """What bash completion offers for the command line `words` (the last one being typed)."""
    script = (
        "source /usr/share/bash-completion/bash_completion\n"
        f"source {completion}\n"
        "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
        "_quendel_cli\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n"
    )
    out = run(["bash", "-c", script, "complete"] + words).stdout
    return set(out.split())


def main():
    build, source, version = sys.argv[1:4]
    for tool in ("cpack", "dpkg-deb", "desktop-file-validate", "appstreamcli"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return SKIP
    if not os.path.exists("/usr/share/bash-completion/bash_completion"):
        print("SKIP: bash-completion is not installed")
        return SKIP

    run(["desktop-file-validate", os.path.join(source, "data", APP_ID + ".desktop")])
    run(["appstreamcli", "validate", "--no-net",
         os.path.join(build, "data", APP_ID + ".metainfo.xml")])

    with tempfile.TemporaryDirectory(prefix="quendel-package-") as scratch:
        out = os.path.join(scratch, "out")
        run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        if len(debs) != 1:
            fail(f"cpack made {debs}, not one package")
        deb = os.path.join(out, debs[0])

        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libqt6widgets6", "libblkid1", "libstdc++6", "libmagic1", "libmagic-mgc"):
            if library not in depends:
                fail(f"the package does not depend on {library}: {depends}")
        if run(["dpkg-deb", "-f", deb, "Version"]).stdout.strip() != version:
            fail("the package's version is not the project's")

        root = os.path.join(scratch, "root")
        run(["dpkg-deb", "-x", deb, root])
        usr = os.path.join(root, "usr")
        expected = [
            "bin/quendel", "bin/quendel-cli",
            f"share/applications/{APP_ID}.desktop",
            f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
            f"share/metainfo/{APP_ID}.metainfo.xml",
            f"share/mime/packages/{APP_ID}.xml",
            "share/man/man1/quendel.1", "share/man/man1/quendel-cli.1",
            "share/bash-completion/completions/quendel-cli",
        ]
        missing = [path for path in expected if not os.path.isfile(os.path.join(usr, path))]
        if missing:
            fail(f"not installed: {missing}")
        for page in ("quendel.1", "quendel-cli.1"):
            with open(os.path.join(usr, "share/man/man1", page)) as manual:
                if ".TH" not in manual.read():
                    fail(f"{page} is no manual page")

        # The installed programs run from where they were put.
        cli = os.path.join(usr, "bin", "quendel-cli")
        said = run([cli, "--version"]).stdout.strip()
        if said != f"quendel-cli {version}":
            fail(f"quendel-cli --version said {said!r}")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        said = run([os.path.join(usr, "bin", "quendel"), "--version"], env=env).stdout.strip()
        if not said.endswith(" " + version):
            fail(f"quendel --version said {said!r}")

        image = os.path.join(scratch, "sample.img")
        with lzma.open(os.path.join(source, "samples", "sample-fat16.img.xz")) as packed, \
                open(image, "wb") as unpacked:
            shutil.copyfileobj(packed, unpacked)
        listing = run([cli, "scan", image, "--deleted-only", "--format", "jsonl"]).stdout
        entries = [json.loads(line) for line in listing.splitlines() if line]
        deleted = [entry for entry in entries if entry.get("deleted")]
        if not deleted:
            fail("the installed quendel-cli found nothing deleted on the sample image")

        # The completion offers what the program takes, and nothing it does not.
        completion = os.path.join(usr, "share/bash-completion/completions/quendel-cli")
        commands = help_commands(cli)
        offered = complete(completion, ["quendel-cli", ""])
        if offered != commands | {"--help", "--version"}:
            fail(f"completion offers {sorted(offered)} for commands {sorted(commands)}")
        for command in sorted(commands):
            options = help_options(cli, command)
            offered = complete(completion, ["quendel-cli", command, "--"])
            if offered != options:
                fail(f"completion of {command} offers {sorted(offered)}, --help lists {sorted(options)}")

    print(f"package {debs[0]}: installs, validates and runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
