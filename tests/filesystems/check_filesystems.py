#!/usr/bin/env python3
"""Runs vorlak on each file system its users keep a library on, mounted in
a scratch folder, and holds it to what it does in a plain folder.

File systems: ext4, xfs and btrfs (loop images made with mkfs), tmpfs, an
overlay, bindfs (FUSE), FAT32 through FUSE (fusefat), exFAT through FUSE,
NTFS (ntfs-3g), and sshfs against an sshd on 127.0.0.1 that this script
starts and stops. On each:

- a session (the first run that makes the library, ADD, a replacing ADD,
  DEL, EXTRACT, LIST) gives the same output, status and files, byte for
  byte, as in a plain folder;
- eight ADDs at once all report their picture added, and each is stored;
- an ADD killed before its change is published leaves the library as it
  was, and the next run goes on from it;
- where the file system keeps symbolic links, a library reached through a
  link into another folder stays one library: the link stays a link and
  its target holds what a plain folder's library holds.

Mounting needs root: elsewhere the script prints why and exits with 77
(skipped). A file system that cannot be mounted here (a missing program
or kernel module) is skipped saying why, unless --require-all is given,
which makes that a failure. Exit status 0 when every check held.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

# The kit of the fault tools: the library format, runs and snapshots.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, "fault"))
import vorlak_kit as vk  # noqa: E402

SKIPPED = 77
PICTURES = {"P%d.DAT" % i: vk.picture(40 + i, "runs") for i in range(1, 9)}


class Skip(Exception):
    """A file system that cannot be mounted here, and why."""


def run_quiet(command, **kwargs):
    done = subprocess.run(command, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          **kwargs)
    if done.returncode != 0:
        raise Skip("%s: %s" % (" ".join(command),
                               done.stdout.decode(errors="replace")[-300:]))
    return done


def needs(*programs):
    for program in programs:
        if shutil.which(program) is None:
            raise Skip("%s is not installed" % program)


# ---------------------------------------------------------------------------
# Mounts: each makes the file system at `point` (an empty folder) and
# returns the command that unmounts it.

def loop_image(scratch, name, size_mb, mkfs):
    needs(mkfs[0], "mount")
    image = os.path.join(scratch, name + ".img")
    with open(image, "wb") as f:
        f.truncate(size_mb << 20)
    run_quiet(mkfs + [image])
    return image


def kernel_mount(kind, size_mb, mkfs):
    def mount(scratch, point):
        image = loop_image(scratch, kind, size_mb, mkfs)
        run_quiet(["mount", "-o", "loop", "-t", kind, image, point])
        return ["umount", point]
    return mount


def tmpfs_mount(scratch, point):
    del scratch
    run_quiet(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", point])
    return ["umount", point]


def overlay_mount(scratch, point):
    parts = [os.path.join(scratch, "overlay-" + p)
             for p in ("lower", "upper", "work")]
    for part in parts:
        os.makedirs(part)
    # A file in the lower layer, as in a container's image.
    with open(os.path.join(parts[0], "image.txt"), "w") as f:
        f.write("from the image\n")
    run_quiet(["mount", "-t", "overlay", "overlay", "-o",
               "lowerdir=%s,upperdir=%s,workdir=%s" % tuple(parts), point])
    return ["umount", point]


def fuse_unmount(point):
    return ["fusermount", "-u", point]


def bindfs_mount(scratch, point):
    needs("bindfs", "fusermount")
    source = os.path.join(scratch, "bindfs-source")
    os.makedirs(source)
    run_quiet(["bindfs", source, point])
    return fuse_unmount(point)


def fusefat_mount(scratch, point):
    needs("fusefat", "fusermount")
    image = loop_image(scratch, "fat32", 64, ["mkfs.vfat", "-F", "32"])
    run_quiet(["fusefat", "-o", "rw+", image, point])
    return fuse_unmount(point)


def exfat_mount(scratch, point):
    # exfat-fuse wants a block device: the image is attached to a loop one.
    needs("mount.exfat-fuse", "fusermount", "losetup")
    image = loop_image(scratch, "exfat", 64, ["mkfs.exfat"])
    device = run_quiet(["losetup", "-f", "--show", image]).stdout.decode()
    device = device.strip()
    try:
        run_quiet(["mount.exfat-fuse", device, point])
    except Skip:
        subprocess.run(["losetup", "-d", device])
        raise
    return ["sh", "-c", 'fusermount -u "$0" && losetup -d "$1"', point,
            device]


def ntfs_mount(scratch, point):
    needs("ntfs-3g", "fusermount")
    image = loop_image(scratch, "ntfs", 64, ["mkntfs", "-Q", "-F"])
    run_quiet(["ntfs-3g", image, point])
    return fuse_unmount(point)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sshfs_mount(scratch, point):
    """An sshd of its own on 127.0.0.1, with keys made here, exporting a
    folder of the scratch area to sshfs."""
    needs("sshfs", "ssh-keygen", "fusermount")
    sshd = shutil.which("sshd") or "/usr/sbin/sshd"
    if not os.path.exists(sshd):
        raise Skip("sshd is not installed (package openssh-server)")
    keys = os.path.join(scratch, "ssh")
    export = os.path.join(scratch, "sshfs-export")
    os.makedirs(keys)
    os.makedirs(export)
    for key in ("host", "client"):
        run_quiet(["ssh-keygen", "-q", "-t", "ed25519", "-N", "",
                   "-f", os.path.join(keys, key)])
    shutil.copy(os.path.join(keys, "client.pub"),
                os.path.join(keys, "authorized_keys"))
    port = free_port()
    config = os.path.join(keys, "sshd_config")
    with open(config, "w") as f:
        f.write("\n".join([
            "Port %d" % port, "ListenAddress 127.0.0.1",
            "HostKey %s" % os.path.join(keys, "host"),
            "AuthorizedKeysFile %s" % os.path.join(keys, "authorized_keys"),
            "PermitRootLogin prohibit-password", "PasswordAuthentication no",
            "StrictModes no", "UsePAM no",
            "PidFile %s" % os.path.join(keys, "sshd.pid"),
            "Subsystem sftp /usr/lib/openssh/sftp-server", ""]))
    os.makedirs("/run/sshd", exist_ok=True)
    daemon = subprocess.Popen([sshd, "-D", "-e", "-f", config],
                              stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(keys, "sshd.log"),
                                          "wb"))
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if daemon.poll() is not None or time.monotonic() > deadline:
                daemon.kill()
                raise Skip("sshd did not start: see %s" %
                           os.path.join(keys, "sshd.log"))
            time.sleep(0.05)
    try:
        run_quiet(["sshfs", "-p", str(port), "-o",
                   "IdentityFile=%s,StrictHostKeyChecking=no,"
                   "UserKnownHostsFile=/dev/null,BatchMode=yes" %
                   os.path.join(keys, "client"),
                   "root@127.0.0.1:" + export, point])
    except Skip:
        daemon.kill()
        daemon.wait()
        raise
    return ["sh", "-c", 'fusermount -u "$0"; kill %d' % daemon.pid, point]


FILE_SYSTEMS = [
    ("ext4", kernel_mount("ext4", 64, ["mkfs.ext4", "-q", "-F"])),
    ("xfs", kernel_mount("xfs", 320, ["mkfs.xfs", "-q", "-f"])),
    ("btrfs", kernel_mount("btrfs", 256, ["mkfs.btrfs", "-q", "-f"])),
    ("tmpfs", tmpfs_mount),
    ("overlay", overlay_mount),
    ("bindfs", bindfs_mount),
    ("FAT32 (fusefat)", fusefat_mount),
    ("exFAT (FUSE)", exfat_mount),
    ("NTFS (ntfs-3g)", ntfs_mount),
    ("sshfs", sshfs_mount),
]

# ---------------------------------------------------------------------------
# The checks, each in a folder of its own on the mounted file system.

SESSION = [["LIST"], ["ADD", "P1.DAT"], ["ADD", "P2.DAT"], ["ADD", "P1.DAT"],
           ["DEL", "P2"], ["ADD", "P3.DAT"], ["EXTRACT", "P1"],
           ["EXTRACT", "P3"], ["LIST"]]


def session(vorlak, folder):
    """The session's outputs and statuses, and the files it leaves."""
    vk.write_tree(folder, {n: PICTURES[n] for n in
                           ("P1.DAT", "P2.DAT", "P3.DAT")})
    results = [vk.run([vorlak] + args, folder) for args in SESSION]
    return [(r[0], r[1]) for r in results], vk.snapshot(folder)


def check_session(vorlak, folder, plain):
    problems = []
    expected, expected_files = plain
    got, files = session(vorlak, folder)
    for args, want, have in zip(SESSION, expected, got):
        if want != have:
            problems.append("%s: %r, in a plain folder %r" %
                            (" ".join(args), have, want))
    if files != expected_files:
        differ = sorted(set(files) ^ set(expected_files)) or sorted(
            n for n in files if files[n] != expected_files.get(n))
        problems.append("the files differ from a plain folder's: %s" % differ)
    return problems


def check_at_once(vorlak, folder):
    vk.write_tree(folder, PICTURES)
    names = sorted(PICTURES)
    results = [None] * len(names)

    def add(i):
        results[i] = vk.run([vorlak, "ADD", names[i]], folder)

    threads = [threading.Thread(target=add, args=(i,))
               for i in range(len(names))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    problems = []
    for name, (status, out, _) in zip(names, results):
        stem = name.split(".")[0]
        if status != 0 or not out.endswith(b"Adding %s\r\n" % stem.encode()):
            problems.append("ADD %s at once: status %s, %r" %
                            (name, status, out[-60:]))
    for name in names:
        stem = name.split(".")[0]
        status, _, _ = vk.run([vorlak, "EXTRACT", stem], folder)
        out = os.path.join(folder, stem + ".OUT")
        if status != 0 or not os.path.exists(out) or open(
                out, "rb").read() != PICTURES[name]:
            problems.append("%s is not stored after the ADDs at once" % stem)
    return problems


def check_killed(vorlak, folder, strace):
    """An ADD killed at its first flush (before its change is published)."""
    if strace is None:
        return []
    vk.write_tree(folder, {"P1.DAT": PICTURES["P1.DAT"],
                           "P2.DAT": PICTURES["P2.DAT"]})
    vk.run([vorlak, "ADD", "P1.DAT"], folder)
    before = open(os.path.join(folder, vk.LIBRARY), "rb").read()
    status, _, _ = vk.run([strace, "-f", "-o", "/dev/null", "-e",
                           "inject=fsync:signal=KILL:when=1", "--", vorlak,
                           "ADD", "P2.DAT"], folder)
    problems = []
    if open(os.path.join(folder, vk.LIBRARY), "rb").read() != before:
        problems.append("a killed ADD changed the library (status %s)" %
                        status)
    status, out, _ = vk.run([vorlak, "ADD", "P2.DAT"], folder)
    if status != 0 or not out.endswith(b"Adding P2\r\n"):
        problems.append("the ADD after the killed one: status %s, %r" %
                        (status, out[-60:]))
    left = set(os.listdir(folder)) - {vk.LIBRARY, "P1.DAT", "P2.DAT"}
    if left:
        problems.append("left after the killed run and the next: %s" %
                        sorted(left))
    return problems


def check_linked(vorlak, folder, plain_linked):
    # The link leads down into a folder of the game's (sshfs refuses to
    # read a link with "..").
    work = folder
    game = os.path.join(folder, "game")
    os.makedirs(game)
    link = os.path.join(work, vk.LIBRARY)
    try:
        os.symlink("game/lib.002", link)
    except OSError as error:
        return [], "no symbolic links here (%s)" % error.strerror
    vk.write_tree(work, {"P1.DAT": PICTURES["P1.DAT"],
                         "P2.DAT": PICTURES["P2.DAT"]})
    with open(os.path.join(game, "lib.002"), "wb") as f:
        f.write(vk.library([]))
    got = [vk.run([vorlak] + args, work)[:2] for args in LINKED]
    problems = []
    if got != plain_linked[0]:
        problems.append("through the link: %r, in a plain folder %r" %
                        (got, plain_linked[0]))
    if not os.path.islink(link):
        problems.append("the link was replaced")
    if open(os.path.join(game, "lib.002"), "rb").read() != plain_linked[1]:
        problems.append("the link's target is not the plain folder's library")
    if sorted(os.listdir(game)) != ["lib.002"]:
        problems.append("the target's folder holds %s" %
                        sorted(os.listdir(game)))
    return problems, None


LINKED = [["ADD", "P1.DAT"], ["ADD", "P2.DAT"], ["DEL", "P1"], ["LIST"]]


def plain_linked(vorlak, folder):
    os.makedirs(folder)
    vk.write_tree(folder, {"P1.DAT": PICTURES["P1.DAT"],
                           "P2.DAT": PICTURES["P2.DAT"],
                           vk.LIBRARY: vk.library([])})
    got = [vk.run([vorlak] + args, folder)[:2] for args in LINKED]
    return got, open(os.path.join(folder, vk.LIBRARY), "rb").read()


def check_file_system(name, mount, vorlak, strace, scratch, plain):
    point = os.path.join(scratch, "mnt")
    os.makedirs(point)
    unmount = mount(scratch, point)
    notes = []
    try:
        problems = []
        for what, check in (
                ("session", lambda f: check_session(vorlak, f, plain[0])),
                ("at once", lambda f: check_at_once(vorlak, f)),
                ("killed", lambda f: check_killed(vorlak, f, strace))):
            folder = os.path.join(point, what.replace(" ", "-"))
            os.makedirs(folder)
            problems += ["%s: %s" % (what, p) for p in check(folder)]
        more, note = check_linked(vorlak, os.path.join(point, "linked"),
                                  plain[1])
        problems += ["linked: %s" % p for p in more]
        if note:
            notes.append(note)
        return problems, notes
    finally:
        subprocess.run(unmount, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vorlak", required=True)
    parser.add_argument("--strace", default=shutil.which("strace"))
    parser.add_argument("--require-all", action="store_true",
                        help="a file system that cannot be mounted fails")
    parser.add_argument("--only", action="append", default=[],
                        help="check only this file system (repeatable)")
    options = parser.parse_args()
    vorlak = os.path.abspath(options.vorlak)
    if os.geteuid() != 0:
        print("file systems: skipped: mounting needs root")
        return SKIPPED
    base = tempfile.mkdtemp(prefix="vorlak-filesystems-")
    os.chmod(base, 0o755)
    plain = (session(vorlak, os.path.join(base, "plain")),
             plain_linked(vorlak, os.path.join(base, "plain-linked")))
    broken = skipped = 0
    for index, (name, mount) in enumerate(FILE_SYSTEMS):
        if options.only and name.split()[0] not in options.only:
            continue
        scratch = os.path.join(base, "fs%02d" % index)
        os.makedirs(scratch)
        try:
            problems, notes = check_file_system(name, mount, vorlak,
                                                options.strace, scratch,
                                                plain)
        except Skip as why:
            skipped += 1
            print("%s %s: cannot be mounted here: %s" %
                  ("FAIL" if options.require_all else "skip", name, why))
            continue
        if problems:
            broken += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s%s" % (name, (": " + "; ".join(notes))
                                 if notes else ""))
    failed = broken + (skipped if options.require_all else 0)
    if failed:
        print("file systems: %d BROKEN (kept in %s)" % (failed, base))
        return 1
    shutil.rmtree(base, ignore_errors=True)
    print("file systems: all held%s" %
          (" (%d skipped)" % skipped if skipped else ""))
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    sys.exit(main())
