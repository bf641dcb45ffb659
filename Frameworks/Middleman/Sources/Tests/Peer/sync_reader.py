"""A MIDI sync reader on the JACK graph: one JACK client NAME with a MIDI input "in", connected to
the port SOURCE. Every message it receives is decoded with mido and written to OUT, one a line:
"FRAME TYPE VALUE", FRAME the JACK frame time of the message, TYPE mido's message type, VALUE its
song position, quarter-frame piece and value as p:v, or the system-exclusive bytes in hex.
With --roll it also starts the JACK transport (for a clock that runs with the transport) and
stops it before it leaves. It runs SECONDS, then writes "rate R" (the nominal sample rate) and
"effective E" (frames the server counted per second of the system's monotonic clock: a server on
the dummy driver of a busy machine runs slow) and exits. A cycle the server reports late is a line
"FRAME xrun -", FRAME the frame time when the report came: what a client gets in such a cycle may
never reach it.

Once connected it prints "listening" to its standard output.

Usage: sync_reader.py NAME SOURCE OUT SECONDS [--roll]
"""

import sys
import threading
import time

import jack
import mido


def main():
    name, source, out, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    roll = "--roll" in sys.argv[5:]
    client = jack.Client(name, no_start_server=True)
    port = client.midi_inports.register("in")
    lock = threading.Lock()
    received = []

    @client.set_xrun_callback
    def xrun(delay):
        with lock:
            received.append((client.frame_time, None))

    @client.set_process_callback
    def process(frames):
        base = client.last_frame_time
        for offset, data in port.incoming_midi_events():
            with lock:
                received.append((base + offset, bytes(data)))

    with client:
        first = (client.frame_time, time.monotonic())
        client.connect(source, port)
        print("listening", flush=True)
        if roll:
            client.transport_locate(0)
            client.transport_start()
        time.sleep(seconds)
        if roll:
            client.transport_stop()
        with lock:
            got = list(received)
        rate = client.samplerate
        last = (client.frame_time, time.monotonic())
    effective = (last[0] - first[0]) / (last[1] - first[1])
    with open(out, "w") as f:
        for frame, data in got:
            if data is None:
                f.write("%d xrun -\n" % frame)
                continue
            try:
                message = mido.Message.from_bytes(data)
            except ValueError:
                f.write("%d unknown %s\n" % (frame, data.hex()))
                continue
            if message.type == "songpos":
                value = str(message.pos)
            elif message.type == "quarter_frame":
                value = "%d:%d" % (message.frame_type, message.frame_value)
            elif message.type == "sysex":
                value = bytes(message.data).hex()
            else:
                value = "-"
            f.write("%d %s %s\n" % (frame, message.type, value))
        f.write("effective %.3f\n" % effective)
        f.write("rate %d\n" % rate)


if __name__ == "__main__":
    main()
