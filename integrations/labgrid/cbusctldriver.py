"""CbusctlDriver: labgrid's ResetProtocol, and a bootloader entry and a flash bracket, for a board
whose RESET and BOOT lines hang on the CBUS pins of an FTDI X-series adapter, driven by running the
cbusctl command on the host the adapter is plugged into (through the resource's command_prefix: the
ssh prefix to the exporter for a remote place). Load it with the environment's `imports:` key.

Tested with labgrid 0.4.1 (Debian 12). The later releases (23.0 to 25.0) keep what it uses, as far
as their sources show: attrs drivers, USBFlashableDevice and its NetworkUSBFlashableDevice export,
command_prefix, ExecutionError; recent ones quote a remote command themselves (wrap_command).
"""
import logging
import re
import shlex
import subprocess

import attr

from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.protocol import ResetProtocol
from labgrid.resource.common import NetworkResource
from labgrid.step import step

# cbusctl's own check is the last word; this one rejects a typo when the environment is loaded,
# not when the first reset of a test run fails.
_LINE = re.compile(r"CBUS[0-3](:(low|high))?", re.IGNORECASE)


def _line_validator(none_allowed):
    def check(instance, attribute, value):  # pylint: disable=unused-argument
        if isinstance(value, str) and (_LINE.fullmatch(value) or
                                       (none_allowed and value.lower() == "none")):
            return
        raise ValueError(f"{attribute.name} must be CBUS<n>[:low|:high]"
                         f"{' or none' if none_allowed else ''}, not {value!r}")
    return check


@attr.s(eq=False)
class CbusctlError(ExecutionError):
    """A cbusctl run that ended with a status other than 0: `status` is that status, `stdout` and
    `stderr` are its lines."""
    status = attr.ib(default=None)


@target_factory.reg_driver
@attr.s(eq=False)
class CbusctlDriver(Driver, ResetProtocol):
    """Resets a board, starts it in its bootloader, or runs a flash command between the two, through
    the adapter the bound resource names.

    Args:
        reset_line (str): the pin wired to the board's RESET and the level that holds it in reset,
            as cbusctl's --reset takes it (default CBUS3:low)
        boot_line (str): the pin wired to BOOT and the level that selects the bootloader, as
            cbusctl's --boot takes it, or "none" (default CBUS0:high)
        naming (str): "auto" names the adapter by its serial number where the resource shows one
            (a local resource) and else by its USB path (a remote resource exports the path only);
            "serial" or "path" insists on one
    """
    bindings = {
        "adapter": {"USBFlashableDevice", "NetworkUSBFlashableDevice"},
    }
    reset_line = attr.ib(default="CBUS3:low", validator=_line_validator(False))
    boot_line = attr.ib(default="CBUS0:high", validator=_line_validator(True))
    naming = attr.ib(default="auto", validator=attr.validators.in_(["auto", "serial", "path"]))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.logger = logging.getLogger(f"{self}:{self.target}")
        tool = self.target.env.config.get_tool("cbusctl") if self.target.env else None
        self.tool = tool or "cbusctl"

    def _serial_number(self):
        """ID_SERIAL_SHORT of the local resource's USB device (a matched tty or interface looks at
        the device above it); None for a remote resource or an adapter without one."""
        device = getattr(self.adapter, "device", None)
        if device is None:
            return None
        if device.subsystem != "usb" or device.device_type != "usb_device":
            device = device.find_parent("usb", "usb_device")
        return device.properties.get("ID_SERIAL_SHORT") if device is not None else None

    def _adapter_name(self):
        serial = self._serial_number() if self.naming != "path" else None
        if serial:
            return f"-s{serial}"
        if self.naming == "serial":
            raise ExecutionError(f"{self.adapter} shows no serial number to name the adapter by")
        if not self.adapter.path:
            raise ExecutionError(f"{self.adapter} shows no USB path: is the adapter plugged in?")
        return f"-u{self.adapter.path}"

    def command_line(self, *arguments):
        """The command line that runs cbusctl with `arguments` for this board: the resource's
        command_prefix, cbusctl, the adapter's name, the wiring, then `arguments`. Behind an ssh
        prefix the words reach a shell on the exporter, so each is quoted for it."""
        words = [self.tool, self._adapter_name(), f"--reset={self.reset_line}",
                 f"--boot={self.boot_line}", *arguments]
        wrap_command = getattr(self.adapter, "wrap_command", None)  # recent labgrid
        if wrap_command is not None:
            return wrap_command(words)
        if isinstance(self.adapter, NetworkResource):
            words = [shlex.quote(word) for word in words]
        return self.adapter.command_prefix + words

    def _run(self, *arguments):
        cmd = self.command_line(*arguments)
        self.logger.debug("running %s", " ".join(cmd))
        # No standard input: an ssh prefix would otherwise read the test run's.
        result = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, check=False)
        stdout = result.stdout.decode(errors="replace").splitlines()
        stderr = result.stderr.decode(errors="replace").splitlines()
        for line in stdout:
            self.logger.info("%s", line)
        for line in stderr:
            self.logger.warning("%s", line)
        if result.returncode != 0:
            # cbusctl says why on standard output ("Can not open FTDI adapter.") and, where it
            # knows more, on standard error: both go into the message.
            why = "; ".join(stdout[-1:] + stderr) or "no message"
            raise CbusctlError(f"{' '.join(cmd)} ended with status {result.returncode}: {why}",
                               stdout=stdout, stderr=stderr, status=result.returncode)
        return stdout

    @Driver.check_active
    @step()
    def reset(self):
        """Pulses RESET: the board starts its firmware."""
        self._run("-r")

    @Driver.check_active
    @step()
    def bootloader(self):
        """Starts the board in its bootloader (BOOT held through a reset, then released)."""
        self._run("-b")

    @Driver.check_active
    @step(args=["command"])
    def flash(self, command):
        """Starts the board in its bootloader, runs `command` (a list of words, or one string split
        as a shell would) with every "{port}" replaced by cbusctl with the adapter's serial port,
        then resets the board whatever the command's status, all in one cbusctl run. Raises
        CbusctlError with the command's status when it fails."""
        if isinstance(command, str):
            command = shlex.split(command)
        if not command:
            raise ValueError("flash needs a command")
        return self._run("-b", "-r", "--", *command)
