"""A MIDI reader on the JACK graph that counts what arrives: one JACK client NAME with a MIDI input
"in", connected to the port SOURCE. Once one of its cycles has run with that connection in place
it prints "listening"; from then on it prints each message it receives, as it arrives, in hex
("f2 05 01"), and "late" for each cycle the server reports late: what a client gets in such a
cycle may never reach it. It leaves the graph cleanly on SIGTERM or SIGINT.

Usage: midi_reader.py NAME SOURCE
"""

import signal
import sys
import threading
import time

import jack


def main():
    name, source = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    client = jack.Client(name, no_start_server=True)
    port = client.midi_inports.register("in")
    lock = threading.Lock()
    lines = []
    connected = threading.Event()

    @client.set_xrun_callback
    def xrun(delay):
        with lock:
            lines.append("late")

    # The process thread only collects; the main thread prints.
    @client.set_process_callback
    def process(frames):
        for _, data in port.incoming_midi_events():
            with lock:
                lines.append(bytes(data).hex(" "))
        if port.number_of_connections > 0:
            connected.set()

    with client:
        client.connect(source, port)
        if not connected.wait(30):
            sys.exit("no cycle ran with the connection to " + source)
        print("listening", flush=True)
        while True:
            time.sleep(0.01)
            with lock:
                taken, lines[:] = list(lines), []
            for line in taken:
                print(line, flush=True)


if __name__ == "__main__":
    main()
