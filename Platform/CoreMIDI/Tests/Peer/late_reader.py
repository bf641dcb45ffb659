"""A JACK client NAME with a MIDI input "in" that it registers at once but activates only once the
file GATE exists. What it reads is written to OUT as hex, one message a line, for 20 s.

Usage: late_reader.py NAME GATE OUT
"""

import os
import sys
import threading
import time

import jack


def main():
    name, gate, out = sys.argv[1], sys.argv[2], sys.argv[3]
    client = jack.Client(name, no_start_server=True)
    port = client.midi_inports.register("in")
    lock = threading.Lock()
    got = []

    @client.set_process_callback
    def process(frames):
        for _, data in port.incoming_midi_events():
            with lock:
                got.append(bytes(data).hex())

    while not os.path.exists(gate):
        time.sleep(0.01)
    client.activate()
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        time.sleep(0.02)
        with lock:
            text = "".join(line + "\n" for line in got)
        with open(out + ".part", "w") as f:
            f.write(text)
        os.replace(out + ".part", out)
    client.deactivate()
    client.close()


if __name__ == "__main__":
    main()
