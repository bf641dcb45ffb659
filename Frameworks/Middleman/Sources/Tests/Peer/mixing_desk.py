"""A mixing desk of the Mackie Control family on the JACK graph: one JACK client NAME with MIDI ports
"out" and "in", eight motor faders, a master fader and a ten-character time-code display.

Usage: mixing_desk.py DIR NAME KIND    KIND: mackie (no exchange) or cadentia (answers the host
connection query for unit id 0x10 and checks the response).

Files in DIR:
  play       written by the test: messages, one a line, each as hex bytes; the desk sends them in
             one cycle and removes the file
  got        every message received so far, as mido prints it, one a line
  state      "faders F0 ... F7 M", "display TEXT" and "exchange QUERIES RESPONSES CONFIRMED"

JACK drops what a client's cycle carries, both ways, when the client is late for it. So the process
callback never waits for the thread that polls: they share no lock, only deques (whose appends and
pops are atomic), and the poller holds the interpreter lock briefly and, where the system allows,
at a real-time priority below the callback's, so that other work cannot stop it while it holds it.
"""

import collections
import gc
import os
import sys
import threading
import time

import jack
import mido

HEADER = bytes([0xF0, 0x00, 0x00, 0x66])
UNIT = 0x10


def authenticate(challenge):
    # The host library's placeholder.
    return bytes(
        (challenge[i] * 0x35 + (challenge[(i + 1) % 4] ^ 0x5A) + challenge[(i + 3) % 4] * 0x0B + i * 0x11) & 0x7F
        for i in range(4)
    )


class Desk:
    def __init__(self, directory, name, kind):
        self.directory, self.kind = directory, kind
        # Process thread only.
        self.parser = mido.Parser()
        self.challenge = None
        # From the process thread to the poller, and back.
        self.received = collections.deque()
        self.outbox = collections.deque()
        # Written by the process thread alone, read by the poller.
        self.faders = [0] * 9
        self.display = [" "] * 10
        self.queries = self.responses = self.confirmed = 0
        # Poller only.
        self.got = []
        self.written = {}
        self.client = jack.Client(name, no_start_server=True)
        self.out = self.client.midi_outports.register("out")
        self.inp = self.client.midi_inports.register("in")
        self.client.set_process_callback(self.process)

    def process(self, frames):
        self.out.clear_buffer()
        for _, data in self.inp.incoming_midi_events():
            self.parser.feed(bytes(data))
        for message in self.parser:
            self.received.append(message)
            self.show(message)
        offset = 0
        while self.outbox:
            self.out.write_midi_event(offset, self.outbox.popleft())
            offset += 1

    def show(self, message):
        if message.type == "pitchwheel" and message.channel <= 8:
            self.faders[message.channel] = message.pitch + 8192
        elif message.type == "control_change" and message.channel == 0 and 0x40 <= message.control <= 0x49:
            self.display[0x49 - message.control] = chr(message.value)
        elif message.type == "sysex" and self.kind == "cadentia":
            self.exchange(bytes(message.bytes()))

    def exchange(self, raw):
        if raw[:4] != HEADER or len(raw) < 7:
            return
        if len(raw) == 7 and raw[4] == UNIT and raw[5] == 0x00:
            self.queries += 1
            self.challenge = HEADER + bytes([UNIT, 0x01, 0x4C, 0x57, 0, 1, 2, 3, 0x7E,
                                             0x13, 0x7F, 0x00, 0x56, 0xF7])
            self.outbox.append(self.challenge)
        elif len(raw) == 18 and raw[5] == 0x02 and self.challenge is not None:
            self.responses += 1
            c = self.challenge
            right = raw == c[:5] + b"\x02" + c[6:13] + authenticate(c[13:17]) + b"\xF7"
            self.confirmed += 1 if right else 0
            self.outbox.append(HEADER + bytes([UNIT, 0x03 if right else 0x04, 0xF7]))

    def poll(self):
        play = os.path.join(self.directory, "play")
        if os.path.exists(play):
            with open(play) as f:
                messages = [mido.Message.from_hex(line).bytes() for line in f.read().splitlines() if line]
            # One extend: the process thread takes all of them or none.
            self.outbox.extend(messages)
            os.remove(play)
        while self.received:
            self.got.append(str(self.received.popleft()))
        self.write("got", "".join(line + "\n" for line in self.got))
        self.write("state", "faders %s\ndisplay %s\nexchange %d %d %d\n" % (
            " ".join(str(v) for v in self.faders), "".join(self.display),
            self.queries, self.responses, self.confirmed))

    def write(self, name, text):
        if self.written.get(name) == text:
            return
        path = os.path.join(self.directory, name)
        with open(path + ".part", "w") as f:
            f.write(text)
        os.replace(path + ".part", path)
        self.written[name] = text


def main():
    desk = Desk(*sys.argv[1:4])
    # A collection would stop whichever thread it falls on, the process thread too.
    gc.disable()
    # The process thread waits at most this long for the poller to hand over the interpreter lock.
    sys.setswitchinterval(0.0002)
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except (AttributeError, OSError):
        pass  # an ordinary thread where real time is not granted
    desk.client.activate()
    while True:
        desk.poll()
        time.sleep(0.01)


main()
