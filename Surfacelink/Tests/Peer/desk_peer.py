"""Mixing desks on the JACK graph, one JACK client per unit, each with MIDI ports "out" and "in".

Usage: desk_peer.py DIR NAME:KIND...   KIND: mackie, cadentia10, cadentia11 or silent.

Files in DIR, per unit NAME:
  NAME.play    hex messages, one a line, written into "out" in one cycle once DIR/go exists
  NAME.expect  hex messages the unit must receive, in this order (others may come between);
               NAME.ok is written once they have all arrived
  NAME.got     every message received so far, hex, one a line
  NAME.count   "queries10 queries11 responses confirmed" for the host-connection exchange

A cadentia unit answers the query for its id with a challenge, checks the response with the
placeholder authentication function, and confirms or refuses; a silent unit answers nothing."""

import os
import sys
import threading
import time

import jack

HEADER = bytes([0xF0, 0x00, 0x00, 0x66])


def authenticate(challenge):
    # The same placeholder the host library uses.
    return bytes(
        (challenge[i] * 0x35 + (challenge[(i + 1) % 4] ^ 0x5A) + challenge[(i + 3) % 4] * 0x0B + i * 0x11) & 0x7F
        for i in range(4)
    )


class Unit:
    def __init__(self, directory, name, kind):
        self.directory, self.name, self.kind = directory, name, kind
        self.id = {"cadentia10": 0x10, "cadentia11": 0x11}.get(kind)
        self.lock = threading.Lock()
        self.got, self.pending, self.challenge = [], [], None
        self.queries = {0x10: 0, 0x11: 0}
        self.responses = self.confirmed = self.challenges = 0
        self.played = False
        self.client = jack.Client(name, no_start_server=True)
        self.out = self.client.midi_outports.register("out")
        self.inp = self.client.midi_inports.register("in")
        self.client.set_process_callback(self.process)

    def process(self, frames):
        self.out.clear_buffer()
        with self.lock:
            for _, data in self.inp.incoming_midi_events():
                message = bytes(data)
                self.got.append(message)
                self.exchange(message)
            for offset, message in enumerate(self.pending):
                self.out.write_midi_event(offset, message)
            self.pending = []

    def exchange(self, message):
        if self.kind == "mackie" or len(message) < 7 or message[:4] != HEADER:
            return
        if len(message) == 7 and message[5] == 0x00 and message[4] in self.queries:
            self.queries[message[4]] += 1
            if message[4] == self.id:
                self.challenges += 1
                self.challenge = HEADER + bytes([self.id, 0x01, 0x4C, 0x57, 0, 1, 2, 3, 0x7E,
                                                 (0x13 * self.challenges) & 0x7F, 0x7F, 0x00,
                                                 (0x55 + self.challenges) & 0x7F, 0xF7])
                self.pending.append(self.challenge)
        elif message[5] == 0x02 and len(message) == 18 and self.challenge is not None:
            self.responses += 1
            c = self.challenge
            right = message == c[:5] + b"\x02" + c[6:13] + authenticate(c[13:17]) + b"\xF7"
            self.confirmed += 1 if right else 0
            self.pending.append(HEADER + bytes([self.id, 0x03 if right else 0x04, 0xF7]))

    def path(self, suffix):
        return os.path.join(self.directory, self.name + "." + suffix)

    def poll(self):
        go = os.path.exists(os.path.join(self.directory, "go"))
        with self.lock:
            got = list(self.got)
            if go and not self.played and os.path.exists(self.path("play")):
                with open(self.path("play")) as f:
                    self.pending.extend(bytes.fromhex(line) for line in f.read().split())
                self.played = True
            count = "%d %d %d %d\n" % (self.queries[0x10], self.queries[0x11], self.responses, self.confirmed)
        write(self.path("got"), "".join(m.hex() + "\n" for m in got))
        write(self.path("count"), count)
        if os.path.exists(self.path("expect")) and not os.path.exists(self.path("ok")):
            with open(self.path("expect")) as f:
                expected = [bytes.fromhex(line) for line in f.read().split()]
            position = 0
            for message in got:
                if position < len(expected) and message == expected[position]:
                    position += 1
            if position == len(expected):
                write(self.path("ok"), "ok\n")


def write(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def main():
    directory = sys.argv[1]
    units = [Unit(directory, *argument.split(":")) for argument in sys.argv[2:]]
    for unit in units:
        unit.client.activate()
    while True:
        for unit in units:
            unit.poll()
        time.sleep(0.02)


main()
