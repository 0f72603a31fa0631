#!/usr/bin/env python3
"""vekudfs mount and vekudfs unmount: the disc as one read-only image file, and every refusal.

    mount_command_test.py [MountCommands.test_name | SharedMounts.test_name ...]

Run by CTest; see tool_test_support.py for the environment it needs. Needs FUSE (/dev/fuse and
fusermount3): without it every test is skipped with the reason. SharedMounts reads the image as
another user and so needs root besides. Whatever a test mounts is unmounted when it ends, and no
step waits without a time limit.
"""

import grp
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from tool_test_support import TOOL, finished, fresh_folder, fuse_missing, vekudfs, write

SECTOR = 2048


def mounted(folder):
    """True when the mount table lists folder as a mount point."""
    with open("/proc/self/mountinfo") as table:
        return any(line.split()[4] == folder.replace(" ", "\\040") for line in table)


def wait_until(condition, seconds=20):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


@unittest.skipIf(fuse_missing(), fuse_missing())
class BuiltDisc(unittest.TestCase):
    """A disc built from two files, and an empty folder to mount it on."""

    def setUp(self):
        self.work = os.path.realpath(fresh_folder("mount", self.id().rsplit(".", 1)[-1]))
        self.src = os.path.join(self.work, "src")
        write(os.path.join(self.src, "a.txt"), b"alpha\n")
        write(os.path.join(self.src, "sub", "b.bin"), os.urandom(70000))
        self.out = os.path.join(self.work, "out")
        self.mnt = os.path.join(self.work, "mnt")
        os.makedirs(self.out)
        os.makedirs(self.mnt)
        result = vekudfs("build", self.src, "-o", self.out, "--quiet", "--media", "20000")
        self.assertEqual(result.status, 0, str(result))

    def tearDown(self):
        # Whatever is left mounted goes, and its server with it.
        for _ in range(4):
            if not mounted(self.mnt):
                break
            subprocess.run(["fusermount3", "-u", "-z", self.mnt], stderr=subprocess.DEVNULL, timeout=30)

    def assertFails(self, result, *pieces):
        self.assertEqual(result.status, 1, str(result))
        self.assertIn("vekudfs: error: ", result.stderr, str(result))
        for piece in pieces:
            self.assertIn(piece, result.stderr, str(result))

    def same_file(self, a, b):
        return subprocess.run(["cmp", a, b], timeout=120).returncode == 0


class MountCommands(BuiltDisc):
    def test_wrong_usage_and_help(self):
        for args in [("mount",), ("mount", self.out), ("mount", self.out, self.mnt, "extra"),
                     ("mount", self.out, self.mnt, "--name"), ("mount", self.out, self.mnt, "--no-such-option"),
                     ("unmount",), ("unmount", self.mnt, "extra")]:
            result = vekudfs(*args)
            self.assertEqual(result.status, 2, str(result))
            self.assertIn("--help", result.stderr, str(result))
        for command in ("mount", "unmount"):
            self.assertEqual(vekudfs(command, "--help").status, 0)
        self.assertFalse(mounted(self.mnt))

    def test_mount_serves_the_exported_image_until_unmounted(self):
        exported = os.path.join(self.work, "exported.iso")
        self.assertEqual(vekudfs("export", self.out, exported, "--quiet").status, 0)

        result = vekudfs("mount", self.out, self.mnt)
        self.assertEqual(result.status, 0, str(result))
        image = os.path.join(self.mnt, "disc.iso")
        self.assertIn("Mounted:       %s (" % image, result.stdout)
        self.assertIn("vekudfs unmount " + self.mnt, result.stdout)
        self.assertTrue(mounted(self.mnt))
        self.assertEqual(os.listdir(self.mnt), ["disc.iso"])
        self.assertEqual(os.path.getsize(image), 20000 * SECTOR)
        self.assertTrue(self.same_file(exported, image))

        # A second mount on the busy folder fails, and the first serves on.
        self.assertFails(vekudfs("mount", self.out, self.mnt), "is busy: a disc is already mounted there")
        self.assertTrue(self.same_file(exported, image))

        # The mount only reads the disc, so the disc can still be exported meanwhile.
        again = os.path.join(self.work, "again.iso")
        result = vekudfs("export", self.out, again, "--quiet")
        self.assertEqual(result.status, 0, str(result))
        self.assertTrue(self.same_file(exported, again))

        result = vekudfs("unmount", self.mnt)
        self.assertEqual(result.status, 0, str(result))
        self.assertFalse(mounted(self.mnt))
        self.assertFails(vekudfs("unmount", self.mnt), "nothing is mounted on '%s'" % self.mnt)

    def test_name_gives_the_image_its_name(self):
        result = vekudfs("mount", self.out, self.mnt, "--name", "film.iso")
        self.assertEqual(result.status, 0, str(result))
        self.assertEqual(os.listdir(self.mnt), ["film.iso"])
        other = os.path.join(self.work, "other")
        os.makedirs(other)
        self.assertFails(vekudfs("mount", self.out, other, "--name", "a/b"), "the image name 'a/b' is not a file name")
        self.assertFalse(mounted(other))
        self.assertEqual(vekudfs("unmount", self.mnt).status, 0)

    def test_foreground_serves_until_interrupted(self):
        proc = subprocess.Popen([TOOL, "mount", "--foreground", self.out, self.mnt], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_until(lambda: mounted(self.mnt)), "not mounted")
            self.assertEqual(os.listdir(self.mnt), ["disc.iso"])
            self.assertIsNone(proc.poll(), "the foreground mount returned while mounted")
            proc.send_signal(signal.SIGINT)
            stdout, stderr = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=20)
        finished(["mount", "--foreground", self.out, self.mnt], proc, stdout, stderr)
        self.assertEqual(proc.returncode, 0, stderr)
        self.assertIn(b"Serving until", stdout)
        self.assertFalse(mounted(self.mnt))

    def test_a_terminated_background_server_unmounts(self):
        self.assertEqual(vekudfs("mount", self.out, self.mnt).status, 0)
        servers = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.serves(pid)]
        self.assertEqual(len(servers), 1, "the background server is not found")
        os.kill(int(servers[0]), signal.SIGTERM)
        self.assertTrue(wait_until(lambda: not mounted(self.mnt)), "still mounted after the server was terminated")

    def serves(self, pid):
        """True when process pid is a vekudfs mount of this test's disc."""
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            return False
        return b"mount" in args and os.fsencode(self.mnt) in args

    def test_refusals_name_what_is_wrong(self):
        missing = os.path.join(self.work, "missing")
        self.assertFails(vekudfs("mount", self.out, missing), "the mount point '%s' does not exist" % missing)
        self.assertFails(vekudfs("mount", self.src, self.mnt), "cannot open the registration",
                         os.path.join(self.src, "udfs.map"))
        self.assertFails(vekudfs("unmount", self.src), "nothing is mounted on '%s'" % self.src)
        self.assertFails(vekudfs("unmount", "/proc"), "holds a proc file system, not a mounted disc")

        changed = write(os.path.join(self.src, "a.txt"), b"another text\n")
        gone = os.path.join(self.src, "sub", "b.bin")
        os.remove(gone)
        self.assertFails(vekudfs("mount", self.out, self.mnt), "changed since the disc was built", changed, gone)
        self.assertFalse(mounted(self.mnt))

    def test_mount_points_that_would_hide_something_are_refused(self):
        full = os.path.join(self.work, "full")
        write(os.path.join(full, "kept"))
        for folder, says in [(self.out, "is the disc's output folder"),
                             (self.work, "holds the disc's output folder '%s'" % self.out),
                             (self.src, "is the folder of '%s/a.txt', a file the disc is read from" % self.src),
                             (os.path.join(self.src, "sub"), "is the folder of '%s/sub/b.bin'" % self.src),
                             (full, "is not empty: it holds 'kept', which the image would hide")]:
            self.assertFails(vekudfs("mount", self.out, folder), "the mount point '%s' %s" % (folder, says))
            self.assertFalse(mounted(folder))
        self.assertEqual(os.listdir(full), ["kept"])

    def test_a_source_changed_after_mounting_fails_its_reads_and_is_named_once(self):
        proc = subprocess.Popen([TOOL, "mount", "--foreground", self.out, self.mnt], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            self.assertTrue(wait_until(lambda: mounted(self.mnt)), "not mounted")
            changed = os.path.join(self.src, "sub", "b.bin")
            with open(changed, "ab") as f:
                f.write(b"more")
            image = os.path.join(self.mnt, "disc.iso")
            for _ in range(2):
                read = subprocess.run(["cat", image], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
                self.assertNotEqual(read.returncode, 0)
                self.assertIn(b"Input/output error", read.stderr)
            proc.send_signal(signal.SIGINT)
            _, stderr = proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait(timeout=20)
        finished(["mount", "--foreground", self.out, self.mnt], proc, None, stderr)
        self.assertEqual(proc.returncode, 0, stderr)
        said = "'%s' has changed since the disc was built: size was 70000 bytes, now 70004; reads of its sectors " \
               "fail with an I/O error" % changed
        self.assertEqual(stderr.decode().count(said), 1, stderr)

    def test_unmount_while_the_image_is_open_is_refused(self):
        self.assertEqual(vekudfs("mount", self.out, self.mnt).status, 0)
        with open(os.path.join(self.mnt, "disc.iso"), "rb") as image:
            self.assertFails(vekudfs("unmount", self.mnt), "is in use")
            image.seek(16 * SECTOR)
            self.assertEqual(len(image.read(SECTOR)), SECTOR)
        self.assertEqual(vekudfs("unmount", self.mnt).status, 0)


def sharing_missing():
    if os.geteuid() != 0:
        return "reading the image as another user needs root"
    try:
        pwd.getpwnam("nobody")
    except KeyError:
        return "there is no user 'nobody' to read the image as"
    return None


@unittest.skipIf(sharing_missing(), sharing_missing())
class SharedMounts(BuiltDisc):
    """--share as root: the image read by the user nobody, with and without our group."""

    def setUp(self):
        super().setUp()
        # Other users cannot reach the sources or udfs.bin through their folders: that does not
        # matter, for the serving process reads them. They must reach the mount point.
        os.chmod(self.work, 0o700)
        self.mnt = tempfile.mkdtemp(prefix="vekudfs-share-")
        os.chmod(self.mnt, 0o755)
        self.addCleanup(os.rmdir, self.mnt)
        # The modes the build left depend on the umask; the tests set them.
        self.udfs = os.path.join(self.out, "udfs.bin")
        self.b = os.path.join(self.src, "sub", "b.bin")
        for path in (self.udfs, os.path.join(self.src, "a.txt"), self.b):
            os.chmod(path, 0o644)
        self.exported = os.path.join(self.work, "exported.iso")
        self.assertEqual(vekudfs("export", self.out, self.exported, "--quiet").status, 0)
        with open(self.exported, "rb") as f:
            self.expected = f.read()
        self.image = os.path.join(self.mnt, "disc.iso")
        nobody = pwd.getpwnam("nobody")
        self.other = (nobody.pw_uid, nobody.pw_gid)  # in a group of its own
        self.member = (nobody.pw_uid, os.getegid())  # in the mounting user's group
        self.group = grp.getgrgid(os.getegid()).gr_name

    def read_as(self, user, path):
        """Reads path as the user (uid, gid) without further groups; returns the finished process."""
        return subprocess.run(["cat", path], user=user[0], group=user[1], extra_groups=[], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def assertReads(self, user):
        read = self.read_as(user, self.image)
        self.assertEqual(read.returncode, 0, read.stderr)
        self.assertTrue(read.stdout == self.expected, "the image read by %s differs from the export" % (user,))

    def assertCannotOpen(self, user):
        read = self.read_as(user, self.image)
        self.assertNotEqual(read.returncode, 0)
        self.assertIn(b"Permission denied", read.stderr)

    def mount(self, *options):
        result = vekudfs("mount", self.out, self.mnt, *options)
        self.assertEqual(result.status, 0, str(result))
        return result

    def unmount(self):
        result = vekudfs("unmount", self.mnt)
        self.assertEqual(result.status, 0, str(result))

    def test_share_lets_other_users_read_the_image(self):
        result = self.mount("--share")
        self.assertIn("Shared:        with everyone\n", result.stdout)
        self.assertEqual(os.stat(self.image).st_mode & 0o7777, 0o444)
        self.assertEqual(os.stat(self.mnt).st_mode & 0o7777, 0o555)
        self.assertReads(self.other)
        self.assertReads(self.member)
        self.unmount()

        # Unshared, only the mounting user gets in, whatever the modes say.
        result = self.mount()
        self.assertNotIn("Shared:", result.stdout)
        self.assertEqual(os.stat(self.image).st_mode & 0o7777, 0o444)
        self.assertCannotOpen(self.other)
        self.assertCannotOpen(self.member)
        self.assertTrue(self.same_file(self.exported, self.image))
        self.unmount()

    def test_a_shared_image_is_no_more_readable_than_its_least_readable_source(self):
        for what, path, mode, image_mode, said, member_reads in [
            ("a source of mode 0640", self.b, 0o640, 0o440,
             "with group '%s' only: others may not read '%s'" % (self.group, self.b), True),
            ("a source of mode 0600", self.b, 0o600, 0o400,
             "with no one else: neither group '%s' nor others may read '%s'" % (self.group, self.b), False),
            ("udfs.bin of mode 0640, the sources 0644", self.udfs, 0o640, 0o440,
             "with group '%s' only: others may not read '%s'" % (self.group, self.udfs), True),
            ("udfs.bin of mode 0600, the sources 0644", self.udfs, 0o600, 0o400,
             "with no one else: neither group '%s' nor others may read '%s'" % (self.group, self.udfs), False),
        ]:
            with self.subTest(what):
                os.chmod(path, mode)
                try:
                    result = self.mount("--share")
                    try:
                        self.assertIn("Shared:        " + said + "\n", result.stdout)
                        self.assertEqual(os.stat(self.image).st_mode & 0o7777, image_mode)
                        self.assertCannotOpen(self.other)
                        if member_reads:
                            self.assertReads(self.member)
                        else:
                            self.assertCannotOpen(self.member)
                        # The mounting user reads as unshared.
                        self.assertTrue(self.same_file(self.exported, self.image))
                    finally:
                        self.unmount()
                finally:
                    os.chmod(path, 0o644)


if __name__ == "__main__":
    unittest.main()
