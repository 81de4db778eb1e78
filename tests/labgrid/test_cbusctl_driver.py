#!/usr/bin/env python3
"""CbusctlDriver run by labgrid against emulated adapters: each case runs one labgrid client
(lab_client.py) under lab-emulate with the same four adapters plugged in, then checks what the
client got and the CBUS levels every adapter's target saw, in order.

usage: test_cbusctl_driver.py GROUP LAB_EMULATE CBUSCTL
GROUP is one of local, remote_command_line, usb_path, remote_reset, flash. Exit status 77 (skipped)
when the cbusctl under test lacks what the group needs (-u<usb path>, the "--" command bracket).
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = sys.executable
LAB_EMULATE = CBUSCTL = None

# The adapters of local.yaml: serial number and USB port path. ttyUSB numbers follow this order.
ADAPTERS = ["LAB00001@1-1", "LAB00002@1-4.2", "LAB00003@2-4.2", "LAB00009@1-3:bad-checksum"]
TTY_OF = {"LAB00001": 0, "LAB00002": 1, "LAB00003": 2, "LAB00009": 3}

# CBUS0..CBUS3 levels a target sees with the default wiring (RESET on CBUS3 low, BOOT on CBUS0 high).
RESET_SEQUENCE = ["ZZZ0", "ZZZ1", "ZZZZ"]
BOOTLOADER_SEQUENCE = ["1ZZ0", "1ZZ1", "0ZZ1", "ZZZZ"]

EEPROM_CHECKSUM_MESSAGE = "cbusctl: the adapter's EEPROM checksum is wrong"


def run_client(environment, target, operation, *words, path_dirs=(), env=None):
    """Runs one labgrid client against the emulated adapters: (its outcome, {serial: [levels]})."""
    with tempfile.TemporaryDirectory(prefix="lab") as scratch:
        pins = os.path.join(scratch, "pins")
        command = [LAB_EMULATE]
        for adapter in ADAPTERS:
            command += ["--adapter", adapter]
        command += ["--pins", pins, "--", PYTHON, os.path.join(HERE, "lab_client.py"),
                    os.path.join(HERE, environment), target, operation, *words]
        # Backups of rewritten EEPROMs go to the scratch folder, never to the user's own state.
        environ = dict(os.environ, LG_CBUSCTL=CBUSCTL, XDG_STATE_HOME=os.path.join(scratch, "state"),
                       **(env or {}))
        environ["PATH"] = os.pathsep.join([*path_dirs, environ.get("PATH", "/usr/bin:/bin")])
        done = subprocess.run(command, env=environ, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=90, check=False)
        if done.returncode != 0 or not done.stdout.strip():
            raise AssertionError(f"the client failed ({done.returncode}):\n{done.stdout}{done.stderr}")
        outcome = json.loads(done.stdout.strip().splitlines()[-1])
        seen = {}
        with open(pins, encoding="ascii") as f:
            for line in f:
                serial, levels = line.split()
                seen.setdefault(serial, []).append(levels)
        return outcome, seen


def cbusctl_help():
    return subprocess.run([CBUSCTL, "--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, check=False).stdout


def has_usb_path_option():
    return re.search(r"-u<", cbusctl_help()) is not None


def has_command_bracket():
    return re.search(r"(^|\s)--\s+[A-Za-z\[]", cbusctl_help(), re.MULTILINE) is not None


class Local(unittest.TestCase):
    """Boards on this host, each adapter named by the udev-matched resource."""

    def test_reset_and_bootloader_reach_only_the_board_the_resource_names(self):
        for operation, sequence in (("reset", RESET_SEQUENCE), ("bootloader", BOOTLOADER_SEQUENCE)):
            with self.subTest(operation):
                outcome, seen = run_client("local.yaml", "board", operation)
                self.assertEqual(outcome, {"result": None})
                self.assertEqual(seen, {"LAB00002": sequence})

    def test_the_wiring_goes_with_every_call(self):
        outcome, seen = run_client("local.yaml", "reset-only", "reset")
        self.assertEqual(outcome, {"result": None})
        self.assertEqual(seen, {"LAB00001": RESET_SEQUENCE})
        # --boot=none travels with -b too, and cbusctl refuses that pair before it opens anything.
        outcome, seen = run_client("local.yaml", "reset-only", "bootloader")
        self.assertEqual((outcome["error"], outcome["status"]), ("CbusctlError", 2))
        self.assertIn("--boot=none", outcome["msg"])
        self.assertEqual(seen, {})

    def test_a_failing_run_raises_execution_error_with_status_and_standard_error(self):
        outcome, seen = run_client("local.yaml", "broken", "reset")
        self.assertTrue(outcome["is_execution_error"], outcome)
        self.assertEqual(outcome["status"], 4)
        self.assertTrue(outcome["stderr"] and outcome["stderr"][0].startswith(EEPROM_CHECKSUM_MESSAGE),
                        outcome["stderr"])
        self.assertIn("status 4", outcome["msg"])
        self.assertIn(EEPROM_CHECKSUM_MESSAGE, outcome["msg"])
        self.assertEqual(seen, {})


def remote_part(command):
    """The words after the ssh prefix, as the exporter's shell splits them."""
    host = command.index("exporter-7")
    if command[0] != "ssh" or command[host + 1] != "--":
        raise AssertionError(f"no ssh prefix to exporter-7: {command}")
    return shlex.split(" ".join(command[host + 2:]))


class RemoteCommandLine(unittest.TestCase):
    """A board on another host: the driver's command line, built and not run."""

    def test_cbusctl_runs_behind_the_ssh_prefix_with_the_exported_usb_path(self):
        outcome, _ = run_client("remote.yaml", "remote-board", "command-line", "-r")
        self.assertEqual(remote_part(outcome["result"]),
                         ["cbusctl", "-u2-4.2", "--reset=CBUS3:low", "--boot=CBUS0:high", "-r"])

    def test_words_reach_the_exporter_whole(self):
        words = ["-b", "-r", "--", "flash-tool", "--port", "{port}", "my image.bin", "a'b", "$HOME"]
        outcome, _ = run_client("remote.yaml", "remote-board", "command-line", *words)
        self.assertEqual(remote_part(outcome["result"])[4:], words)


    def test_insisting_on_a_serial_number_the_export_lacks_raises(self):
        outcome, _ = run_client("remote.yaml", "remote-by-serial", "command-line", "-r")
        self.assertTrue(outcome["is_execution_error"], outcome)
        self.assertIn("no serial number", outcome["msg"])


class UsbPath(unittest.TestCase):
    """A board in a fixed hub port, its adapter named by its USB path."""

    def setUp(self):
        if not has_usb_path_option():
            self.skipTest("this cbusctl has no -u<usb path> option")

    def test_reset_reaches_the_port_not_the_same_port_on_another_bus(self):
        outcome, _ = run_client("local.yaml", "hub-port", "command-line", "-r")
        self.assertEqual(outcome["result"][1], "-u1-4.2")
        outcome, seen = run_client("local.yaml", "hub-port", "reset")
        self.assertEqual(outcome, {"result": None})
        self.assertEqual(seen, {"LAB00002": RESET_SEQUENCE})


class RemoteReset(unittest.TestCase):
    """A board on another host reset through ssh: a stand-in ssh runs the far end's shell here."""

    def setUp(self):
        if not has_usb_path_option():
            self.skipTest("this cbusctl has no -u<usb path> option")

    def test_reset_and_bootloader_through_the_exporter(self):
        for operation, sequence in (("reset", RESET_SEQUENCE), ("bootloader", BOOTLOADER_SEQUENCE)):
            with self.subTest(operation), tempfile.TemporaryDirectory(prefix="lab") as bin_dir:
                os.symlink(os.path.join(HERE, "fake-ssh"), os.path.join(bin_dir, "ssh"))
                os.symlink(CBUSCTL, os.path.join(bin_dir, "cbusctl"))
                ssh_log = os.path.join(bin_dir, "ssh.log")
                outcome, seen = run_client("remote.yaml", "remote-board", operation,
                                           path_dirs=[bin_dir], env={"LAB_SSH_LOG": ssh_log})
                self.assertEqual(outcome, {"result": None})
                self.assertEqual(seen, {"LAB00003": sequence})
                with open(ssh_log, encoding="utf-8") as f:
                    called = ["ssh", *f.read().splitlines()]
                self.assertEqual(remote_part(called)[:2], ["cbusctl", "-u2-4.2"])


class Flash(unittest.TestCase):
    """The flash step inside cbusctl's bracket: bootloader, the command on the board's port, reset."""

    def setUp(self):
        if not has_command_bracket():
            self.skipTest("this cbusctl has no '-- COMMAND' bracket")

    def test_the_command_gets_the_port_between_bootloader_and_reset(self):
        with tempfile.TemporaryDirectory(prefix="lab") as scratch:
            got = os.path.join(scratch, "got")
            outcome, seen = run_client("local.yaml", "board", "flash", "/bin/sh", "-c",
                                       f'printf "%s\\n" "$@" >{got}', "sh", "{port}", "my image.bin")
            self.assertNotIn("error", outcome)
            with open(got, encoding="utf-8") as f:
                self.assertEqual(f.read().splitlines(),
                                 [f"/dev/ttyUSB{TTY_OF['LAB00002']}", "my image.bin"])
        self.assertEqual(seen, {"LAB00002": BOOTLOADER_SEQUENCE + RESET_SEQUENCE})

    def test_a_failing_command_raises_with_its_status_and_the_board_is_still_reset(self):
        outcome, seen = run_client("local.yaml", "board", "flash", "/bin/sh", "-c",
                                   "echo flash-tool: no answer >&2; exit 5")
        self.assertTrue(outcome["is_execution_error"], outcome)
        self.assertEqual(outcome["status"], 5)
        self.assertIn("flash-tool: no answer", outcome["stderr"])
        self.assertEqual(seen, {"LAB00002": BOOTLOADER_SEQUENCE + RESET_SEQUENCE})


GROUPS = {"local": Local, "remote_command_line": RemoteCommandLine, "usb_path": UsbPath,
          "remote_reset": RemoteReset, "flash": Flash}


def main(argv):
    global LAB_EMULATE, CBUSCTL  # pylint: disable=global-statement
    if len(argv) != 4 or argv[1] not in GROUPS:
        sys.exit(__doc__)
    LAB_EMULATE, CBUSCTL = os.path.abspath(argv[2]), os.path.abspath(argv[3])
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    # Every case skipped: the cbusctl under test lacks the feature, which CTest shows as skipped.
    return 77 if len(result.skipped) == result.testsRun else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
