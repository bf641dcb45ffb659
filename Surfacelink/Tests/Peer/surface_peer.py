"""A surface on the JACK graph: MIDI ports "out" and "in". Once the trigger file exists it writes the
messages given as hex arguments into "out", in order, within one cycle."""

import os
import sys
import time

import jack

trigger = sys.argv[1]
messages = [bytes.fromhex(m) for m in sys.argv[2:]]
client = jack.Client("SurfacePeer", no_start_server=True)
out = client.midi_outports.register("out")
client.midi_inports.register("in")
state = {"go": False, "sent": False}


@client.set_process_callback
def process(frames):
    out.clear_buffer()
    if state["go"] and not state["sent"]:
        for offset, message in enumerate(messages):
            out.write_midi_event(offset, message)
        state["sent"] = True


with client:
    while not os.path.exists(trigger):
        time.sleep(0.01)
    state["go"] = True
    while True:
        time.sleep(0.1)
