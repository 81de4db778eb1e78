"""A labgrid client for the tests: loads an environment file, takes one target's CbusctlDriver and
runs one of its operations, then prints what came of it as one JSON object on its last line of
standard output: {"result": ...} or {"error": <exception class>, "msg", "status", "stdout",
"stderr"}.

usage: lab_client.py ENVIRONMENT TARGET reset|bootloader|flash WORD...|command-line WORD...

A target whose resources are exported by another host is run without a coordinator: its network
resources are made available as the coordinator's session would make them, and the ssh connection
to their host is taken as open through the user's own ssh master, so that the driver gets the ssh
prefix labgrid builds then and no ssh master is started or checked.
"""
import json
import sys

from labgrid import Environment
from labgrid.driver.exception import ExecutionError
from labgrid.resource.remote import RemotePlaceManager, RemoteUSBResource
from labgrid.util.ssh import SSHConnection, sshmanager


class ConnectionThroughOwnMaster(SSHConnection):
    def isconnected(self):
        return True

    def disconnect(self):
        pass


def stand_in_for_the_coordinator(target):
    RemotePlaceManager.poll = lambda self: None
    for resource in target.resources:
        if isinstance(resource, RemoteUSBResource):
            resource.avail = True
            sshmanager.add_connection(ConnectionThroughOwnMaster(resource.host))


def main(argv):
    environment, target_name, operation, *words = argv[1:]
    target = Environment(environment).get_target(target_name)
    stand_in_for_the_coordinator(target)
    driver = target.get_driver("CbusctlDriver")
    try:
        if operation == "reset":
            result = driver.reset()
        elif operation == "bootloader":
            result = driver.bootloader()
        elif operation == "flash":
            result = driver.flash(words)
        elif operation == "command-line":
            result = driver.command_line(*words)
        else:
            raise SystemExit(f"lab_client.py: unknown operation {operation}")
        outcome = {"result": result}
    except Exception as error:  # pylint: disable=broad-except
        outcome = {"error": type(error).__name__,
                   "is_execution_error": isinstance(error, ExecutionError)}
        for field in ("msg", "status", "stdout", "stderr"):
            outcome[field] = getattr(error, field, None)
    print(json.dumps(outcome))


if __name__ == "__main__":
    main(sys.argv)
