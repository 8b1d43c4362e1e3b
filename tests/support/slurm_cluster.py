"""A one-node Slurm cluster for the tests: munged, slurmctld and slurmd of Debian's
slurm-wlm and munge packages, started in a private directory and stopped by process id.

The daemons use their own munge socket and free TCP ports, so they do not meet any other
Slurm or munge on the machine. Clients reach the cluster through the SLURM_CONF variable
returned by `environment()`.
"""
import os
import signal
import socket
import subprocess
import time


class SlurmStartError(RuntimeError):
    """The cluster did not come up within its time limit."""


def _free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _short_host_name():
    return socket.gethostname().split(".")[0]


def _wait_until(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise SlurmStartError(f"{what} did not happen within {timeout} s")


class SlurmCluster:
    """munged + slurmctld + slurmd on this host, all state under `root`."""

    def __init__(self, root):
        self.root = os.fspath(root)
        self.node = _short_host_name()
        self.conf = os.path.join(self.root, "slurm.conf")
        self.munge_socket = os.path.join(self.root, "munge", "munge.socket")
        self._processes = {}

    def environment(self):
        """Variables that point Slurm's client commands at this cluster."""
        return {"SLURM_CONF": self.conf}

    def _spawn(self, name, argv):
        log = open(os.path.join(self.root, f"{name}.out"), "wb")
        with log:
            self._processes[name] = subprocess.Popen(
                argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                env={**os.environ, "SLURM_CONF": self.conf}, start_new_session=True)

    def _write_munge_key(self):
        munge_dir = os.path.join(self.root, "munge")
        os.makedirs(munge_dir, mode=0o700)
        key = os.path.join(munge_dir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        return munge_dir, key

    def _write_conf(self):
        for sub in ("state", "spool"):
            os.makedirs(os.path.join(self.root, sub), mode=0o755)
        r = self.root
        lines = [
            "ClusterName=kelvanetest",
            f"SlurmctldHost={self.node}(127.0.0.1)",
            f"SlurmctldPort={_free_port()}",
            f"SlurmdPort={_free_port()}",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.munge_socket}",
            "SlurmUser=root",
            "SlurmdUser=root",
            f"StateSaveLocation={r}/state",
            f"SlurmdSpoolDir={r}/spool",
            f"SlurmctldPidFile={r}/slurmctld.pid",
            f"SlurmdPidFile={r}/slurmd.pid",
            f"SlurmctldLogFile={r}/slurmctld.log",
            f"SlurmdLogFile={r}/slurmd.log",
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "JobCompType=jobcomp/none",
            "SchedulerType=sched/backfill",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_Core",
            "MpiDefault=none",
            "ReturnToService=2",
            "InactiveLimit=0",
            "MinJobAge=300",
            "KillWait=5",
            "Waittime=0",
            f"NodeName={self.node} NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN",
            "PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP",
        ]
        with open(self.conf, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def _node_idle(self):
        out = subprocess.run(["sinfo", "-h", "-N", "-o", "%T"], capture_output=True, text=True,
                             env={**os.environ, "SLURM_CONF": self.conf}, timeout=10)
        # "idle*" would be a node that does not respond yet.
        return out.returncode == 0 and out.stdout.strip() == "idle"

    def start(self, timeout=30.0):
        """Starts the three daemons and waits until the node is idle; cleans up on failure."""
        try:
            munge_dir, key = self._write_munge_key()
            self._spawn("munged", [
                "munged", "-F", "--force", f"--key-file={key}", f"--socket={self.munge_socket}",
                f"--pid-file={munge_dir}/munged.pid", f"--log-file={munge_dir}/munged.log",
                f"--seed-file={munge_dir}/munged.seed"])
            _wait_until(lambda: os.path.exists(self.munge_socket), timeout, "munged start")
            self._write_conf()
            self._spawn("slurmctld", ["slurmctld", "-D", "-c", "-f", self.conf])
            self._spawn("slurmd", ["slurmd", "-D", "-N", self.node, "-f", self.conf])
            _wait_until(self._node_idle, timeout, "node idle")
        except BaseException:
            self.stop()
            raise
        return self

    def job_state(self, job_id):
        """JobState of job `job_id` as `scontrol show job` reports it."""
        out = subprocess.run(["scontrol", "show", "job", str(job_id)], capture_output=True,
                             text=True, env={**os.environ, "SLURM_CONF": self.conf}, timeout=10)
        for word in out.stdout.split():
            if word.startswith("JobState="):
                return word.split("=", 1)[1]
        return None

    def stop(self, timeout=10.0):
        """Stops the daemons it started, by process id, newest first."""
        for name in ("slurmd", "slurmctld", "munged"):
            process = self._processes.pop(name, None)
            if process is None:
                continue
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=timeout)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=timeout)
