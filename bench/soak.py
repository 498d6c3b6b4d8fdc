#!/usr/bin/python3
"""Soak run of a long capture (not a test: it takes ten minutes by default).

A port host of its own (under a temporary KESTROVA_ROOT) and the program on a
virtual display, monitoring COM1 with its table view open and redirected to a
CSV file; a pyserial writer sends short frames through COM1's front at a busy
line's pace. At the end the redirect file, which the table view writes after
each record it shows, is read back:
  - every byte written is there, in a write request and in its completion,
    and every request has its completion (the driver dropped nothing, and the
    store kept every record it was given);
  - the records are numbered without a gap;
  - the program's resident memory grew by no more than the records it keeps
    (a budget per record, given with --budget).
Run as root, from the top of the tree, with a Release build:
    sudo bench/soak.py [--minutes 10] [--writes-per-second 200] [--frame 8]
                       [--budget 256] [--build build/release]
The build's program and port host are built first when missing. Every process
the run starts (the port host, the virtual display, the program) is stopped by
its process id when it ends, passed, failed or interrupted.
"""

import argparse
import csv
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import traceback

import serial  # python3-serial


def log(text):
    print(f"soak: {text}", flush=True)


def build_if_missing(build):
    program = os.path.join(build, "ui", "kestrova")
    host = os.path.join(build, "host", "kestrova-host")
    if not (os.access(program, os.X_OK) and os.access(host, os.X_OK)):
        subprocess.run(["cmake", "-S", ".", "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DKESTROVA_BENCH=OFF", "-DKESTROVA_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "kestrova", "kestrova-host"], check=True)
    return program, host


def wait_for(what, ready, bound, step=0.1):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        if ready():
            return
        time.sleep(step)
    raise RuntimeError(f"{what}: not within {bound} s")


class Interrupted(Exception):
    """Ctrl-C or a SIGTERM sent to the soak run."""


# A signal that comes while a process is started waits until the process is
# in the list of those to stop.
_launching = False
_deferred = []


def interrupt(signum, frame):
    if _launching:
        _deferred.append(signum)
        return
    raise Interrupted(signal.Signals(signum).name)


def launch(started, name, how, command, **options):
    """Starts a process in a session of its own (a Ctrl-C meant for the run
    reaches the run only, which then stops its processes in order) and adds it
    to `started` with its name and how `stop` ends it."""
    global _launching
    _launching = True
    try:
        process = subprocess.Popen(command, start_new_session=True, **options)
        started.append((process, name, how))
    finally:
        _launching = False
    if _deferred:
        raise Interrupted(signal.Signals(_deferred.pop()).name)
    return process


def start_display(started, log_file, bound=30):
    """A virtual display of our own (added to `started`); its display name."""
    read_end, write_end = os.pipe()
    try:
        display = launch(started, "virtual display", {},
                         ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                         pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=log_file)
    finally:
        os.close(write_end)
    try:
        # Xvfb writes its display number once it takes connections.
        number = b""
        end = time.monotonic() + bound
        while not number.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise RuntimeError(f"virtual display: not within {bound} s")
            piece = os.read(read_end, 16)
            if not piece:
                raise RuntimeError(f"the virtual display ended with {display.wait()}")
            number += piece
    finally:
        os.close(read_end)
    return f":{int(number)}"


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no resident size for {pid}")


class Redirect:
    """The table view's CSV redirect file, read as it grows."""

    def __init__(self, path):
        self.path = path

    def rows(self):
        if not os.path.exists(self.path):
            return []
        with open(self.path, newline="", encoding="utf-8", errors="replace") as f:
            table = list(csv.reader(f, delimiter=";", quotechar='"'))
        if not table:
            return []
        header = table[0]
        return [dict(zip(header, row)) for row in table[1:] if row]

    def size(self):
        try:
            return os.path.getsize(self.path)
        except OSError:
            return 0


def stop(process, name, bound=10, ends_by_itself=0, asks=1):
    """Ends a process the run started, by its id: it may end by itself within
    `ends_by_itself` seconds, then gets SIGTERM up to `asks` times (the program
    ends at the second one, whatever question it shows), each with `bound`
    seconds to end, and is then killed."""
    if process is None or process.poll() is not None:
        return
    try:
        process.wait(timeout=ends_by_itself)
        return
    except subprocess.TimeoutExpired:
        pass
    for ask in range(asks):
        try:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=bound)
            return
        except subprocess.TimeoutExpired:
            log(f"{name} {process.pid} still runs {bound} s after SIGTERM {ask + 1} of {asks}")
    log(f"{name} {process.pid} did not end, killing it")
    process.kill()
    process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--writes-per-second", type=float, default=200)
    parser.add_argument("--frame", type=int, default=8, help="bytes per write")
    parser.add_argument("--budget", type=int, default=256, help="resident bytes allowed per record kept")
    parser.add_argument("--build", default="build/release")
    args = parser.parse_args()

    program, host_binary = build_if_missing(args.build)
    root = tempfile.mkdtemp(prefix="kestrova-soak-")
    env = dict(os.environ, KESTROVA_ROOT=root)
    front = os.path.join(root, "run", "ports", "COM1")
    redirect = Redirect(os.path.join(root, "table.csv"))
    # Every process the run starts, with its name and how it is stopped; the
    # newest is stopped first.
    started = []
    failures = []
    logs = []
    previous_handlers = {sig: signal.signal(sig, interrupt) for sig in (signal.SIGINT, signal.SIGTERM)}
    try:
        host_log = open(os.path.join(root, "host.log"), "w+")
        logs.append(host_log)
        host = launch(started, "port host", {}, [host_binary], env=env, stdout=host_log, stderr=subprocess.STDOUT)

        def host_ready():
            if host.poll() is not None:
                raise RuntimeError(f"the port host ended with {host.returncode}")
            host_log.seek(0)
            return "ready" in host_log.read().split()

        wait_for("port host", host_ready, 30)
        log(f"port host {host.pid} ready in {root}")

        display_log = open(os.path.join(root, "display.log"), "w")
        logs.append(display_log)
        display_name = start_display(started, display_log)
        log(f"virtual display {started[-1][0].pid} at {display_name}")

        # The program, as root, installs the capture driver in this host itself.
        # Asked to end, a program with a session that changed asks whether to
        # save it: the second SIGTERM ends it.
        program_log = open(os.path.join(root, "program.log"), "w")
        logs.append(program_log)
        kestrova = launch(started, "program", {"asks": 2}, [program, "/New", "COM1", "A", f"T:C={redirect.path}"],
                          env=dict(env, DISPLAY=display_name), stdout=subprocess.DEVNULL, stderr=program_log)
        pid = kestrova.pid
        log(f"program {pid} started")

        def program_running():
            if kestrova.poll() is not None:
                raise RuntimeError(f"the program ended with {kestrova.returncode}")
            return True

        # Monitoring runs once a probe written to the front shows in the table.
        wait_for("the front", lambda: program_running() and os.path.exists(front), 30)

        def writes(rows):
            return [r for r in rows if r.get("Function") == "IRP_MJ_WRITE"]

        def probe_shown():
            with serial.Serial(front, 115200, timeout=1) as port:
                port.write(b"probe")
                port.flush()
            time.sleep(1)
            return len(writes(redirect.rows())) >= 2

        wait_for("monitoring", probe_shown, 60, step=0)
        before = redirect.rows()
        log(f"program {pid} monitors COM1; {len(before)} records before the run")

        # The writer: one frame per write, each drained before the next, at a
        # steady pace; resident memory sampled as it goes.
        frame = bytes((0x41 + i % 26) for i in range(args.frame))
        period = 1.0 / args.writes_per_second
        duration = args.minutes * 60
        made = 0
        samples = []  # (seconds, resident KiB, redirect bytes)
        with serial.Serial(front, 115200, timeout=1) as port:
            start = time.monotonic()
            next_write = start
            next_sample = start
            while time.monotonic() - start < duration:
                now = time.monotonic()
                if now >= next_sample:
                    samples.append((now - start, resident_kib(pid), redirect.size()))
                    next_sample += max(duration / 60, 1)
                if now < next_write:
                    time.sleep(next_write - now)
                port.write(frame)
                port.flush()
                made += 1
                next_write += period
        log(f"{made} writes of {args.frame} bytes made in {time.monotonic() - start:.0f} s")

        # Everything captured has reached the file once it stops growing.
        last = [redirect.size(), time.monotonic()]

        def settled():
            size = redirect.size()
            if size != last[0]:
                last[:] = [size, time.monotonic()]
            return time.monotonic() - last[1] >= 5

        wait_for("the redirect file", settled, 300, step=0.5)
        end_rss = resident_kib(pid)
        rows = redirect.rows()
        added = rows[len(before):]
        requests = [r for r in writes(added) if r.get("Direction") == "DOWN"]
        completions = [r for r in writes(added) if r.get("Direction") == "UP"]
        carried = sum(int(r.get("Data length") or 0) for r in requests)
        written = sum(int(r.get("Data length") or 0) for r in completions)
        # A pty may join writes that follow each other closely into one request
        # of the port: bytes are what must all arrive, each request with its
        # completion.
        log(f"{len(added)} records added: {len(requests)} write requests ({made - len(requests)} writes "
            f"joined by the pty), {len(completions)} completions, {written} bytes written")
        if len(completions) != len(requests):
            failures.append(f"{len(requests)} write requests captured, {len(completions)} completions")
        if carried != made * args.frame or written != made * args.frame:
            failures.append(f"{made * args.frame} bytes sent, {carried} captured going down, {written} coming up")
        numbers = [int(r["#"]) for r in rows if r.get("#", "").isdigit()]
        if numbers != list(range(numbers[0], numbers[0] + len(numbers))):
            failures.append("the record numbers have gaps")

        # Memory: from the sample a tenth into the run to the end, against the
        # records added meanwhile (redirect bytes per record from the end).
        bytes_per_row = redirect.size() / max(len(rows), 1)
        base_time, base_rss, base_size = samples[max(len(samples) // 10, 1) if len(samples) > 1 else 0]
        kept = (redirect.size() - base_size) / bytes_per_row
        grown = (end_rss - base_rss) * 1024
        per_record = grown / kept if kept > 0 else 0
        log(f"resident {base_rss / 1024:.1f} MiB at {base_time:.0f} s, {end_rss / 1024:.1f} MiB at the end: "
            f"{per_record:.0f} bytes per record kept ({kept:.0f} records; budget {args.budget})")
        for t, rss, _ in samples[:: max(len(samples) // 12, 1)]:
            log(f"  {t:6.0f} s  {rss / 1024:8.1f} MiB")
        if per_record > args.budget:
            failures.append(f"memory grew by {per_record:.0f} bytes per record kept, more than {args.budget}")
    except (RuntimeError, OSError, serial.SerialException) as error:
        failures.append(str(error))
    except Interrupted as signal_name:
        failures.append(f"interrupted by {signal_name}")
    except Exception:  # pylint: disable=broad-except
        failures.append(traceback.format_exc().rstrip())
    finally:
        # Nothing interrupts the stopping: a process left out would outlive the run.
        for sig in previous_handlers:
            signal.signal(sig, signal.SIG_IGN)
        for process, name, how in reversed(started):
            stop(process, name, **how)
        for file in logs:
            file.close()
        for sig, handler in previous_handlers.items():
            signal.signal(sig, handler)
    for failure in failures:
        log(f"FAILED: {failure}")
    log(f"files kept in {root}" if failures else "passed")
    if not failures:
        subprocess.run(["rm", "-rf", root], check=False)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
