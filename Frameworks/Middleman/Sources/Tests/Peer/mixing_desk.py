"""A mixing desk of the Mackie Control family on the JACK graph: one JACK client NAME with MIDI ports
"out" and "in", eight motor faders, a master fader and a ten-character time-code display.

Usage: mixing_desk.py DIR NAME KIND    KIND: mackie (no exchange) or cadentia (answers the host
connection query for unit id 0x10 and checks the response).

Files in DIR:
  play       written by the test: messages, one a line, each as hex bytes; the desk sends them in
             one cycle and removes the file
  got        every message received so far, as mido prints it, one a line
  state      "faders F0 ... F7 M", "display TEXT" and "exchange QUERIES RESPONSES CONFIRMED"
"""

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
        self.lock = threading.Lock()
        self.parser = mido.Parser()
        self.got, self.pending = [], []
        self.faders = [0] * 9
        self.display = [" "] * 10
        self.queries = self.responses = self.confirmed = 0
        self.challenge = None
        self.client = jack.Client(name, no_start_server=True)
        self.out = self.client.midi_outports.register("out")
        self.inp = self.client.midi_inports.register("in")
        self.client.set_process_callback(self.process)

    def process(self, frames):
        self.out.clear_buffer()
        with self.lock:
            for _, data in self.inp.incoming_midi_events():
                self.parser.feed(bytes(data))
            for message in self.parser:
                self.got.append(message)
                self.show(message)
            for offset, message in enumerate(self.pending):
                self.out.write_midi_event(offset, message.bytes())
            self.pending = []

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
            self.pending.append(mido.Message.from_bytes(self.challenge))
        elif len(raw) == 18 and raw[5] == 0x02 and self.challenge is not None:
            self.responses += 1
            c = self.challenge
            right = raw == c[:5] + b"\x02" + c[6:13] + authenticate(c[13:17]) + b"\xF7"
            self.confirmed += 1 if right else 0
            self.pending.append(mido.Message.from_bytes(HEADER + bytes([UNIT, 0x03 if right else 0x04, 0xF7])))

    def poll(self):
        play = os.path.join(self.directory, "play")
        with self.lock:
            if os.path.exists(play):
                with open(play) as f:
                    self.pending.extend(mido.Message.from_hex(line) for line in f.read().splitlines() if line)
                os.remove(play)
            got = [str(m) for m in self.got]
            state = "faders %s\ndisplay %s\nexchange %d %d %d\n" % (
                " ".join(str(v) for v in self.faders), "".join(self.display),
                self.queries, self.responses, self.confirmed)
        write(os.path.join(self.directory, "got"), "".join(line + "\n" for line in got))
        write(os.path.join(self.directory, "state"), state)


def write(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def main():
    desk = Desk(*sys.argv[1:4])
    desk.client.activate()
    while True:
        desk.poll()
        time.sleep(0.01)


main()
