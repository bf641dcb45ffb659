// Output units: the generic output (pulled by hand) and the device outputs (default and HAL),
// which render their input on the device's I/O thread.

#include <CoreAudio/AudioHardware.h>

#include "PullConverter.h"
#include "SystemUnit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace audiounit {

namespace {

// Pass-through of input 0; output format follows the input format.
class GenericOutput final : public SystemUnit {
public:
  explicit GenericOutput(AudioUnit ci) : SystemUnit(ci, 1, 1) {}
  bool isOutputUnit() const override { return true; }
  // Starting only sets the flag and tells the listeners: no thread is set up here, and audio flows
  // when someone renders the unit.
  OSStatus start() override {
    m_running = true;
    notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
    return noErr;
  }
  OSStatus stop() override {
    m_running = false;
    notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
    return noErr;
  }
  OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size, bool& writable) override {
    if (id == kAudioOutputUnitProperty_IsRunning) {
      size = sizeof(UInt32);
      writable = false;
      return noErr;
    }
    return SystemUnit::getPropertyInfo(id, scope, element, size, writable);
  }
  OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override {
    if (id == kAudioOutputUnitProperty_IsRunning) {
      // Widened to the four bytes announced by getPropertyInfo; copying the bool itself would not
      // fill them.
      const UInt32 v = m_running;
      std::memcpy(data, &v, sizeof v);
      return noErr;
    }
    return SystemUnit::getProperty(id, scope, element, data);
  }

protected:
  // A format set on either side goes to both, because renderBus copies samples without converting
  // rate or channels.
  OSStatus applyFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& f) override {
    m_inputs[0].format = f;
    m_outputs[0].format = f;
    resizeBuffers();
    return noErr;
  }
  OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32, UInt32 frames, AudioBufferList& out) override {
    AudioBufferList* in = nullptr;
    if (OSStatus s = pullInput(0, flags, ts, frames, in); s != noErr) return s;
    // Channels that already share memory with the input are skipped. The input must have at least
    // as many buffers as the output, which the common format provides for.
    for (UInt32 c = 0; c < out.mNumberBuffers; ++c)
      if (out.mBuffers[c].mData != in->mBuffers[c].mData)
        std::memcpy(out.mBuffers[c].mData, in->mBuffers[c].mData, frames * sizeof(Float32));
    return noErr;
  }

private:
  bool m_running = false;
};

// Renders input 0 to a device: slices of at most MaximumFramesPerSlice, running sample time and
// host time on every slice, rate conversion when the rates differ, channels one to one.
class DeviceOutput final : public SystemUnit {
public:
  // With followsDefault the device is looked up here and cannot be set later. Without it the
  // device stays unknown, and start() refuses, until CurrentDevice is set.
  DeviceOutput(AudioUnit ci, bool followsDefault) : SystemUnit(ci, 1, 1), m_followsDefault(followsDefault) {
    if (followsDefault) {
      UInt32 size = sizeof m_device;
      AudioHardwareGetProperty(kAudioHardwarePropertyDefaultOutputDevice, &size, &m_device);
    }
    readDeviceFormat();
  }
  ~DeviceOutput() override {
    // I/O is stopped before its proc is destroyed. Both the proc and the listener were registered
    // with this object as their client pointer, so neither may outlive it.
    stop();
    if (m_ioProc) AudioDeviceDestroyIOProcID(m_device, m_ioProc);
    if (m_listening) AudioDeviceRemovePropertyListener(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, &DeviceOutput::deviceRunning);
  }

  bool isOutputUnit() const override { return true; }

  OSStatus start() override {
    if (m_running) return noErr;
    if (m_device == kAudioDeviceUnknown) return kAudioHardwareBadDeviceError;
    // A host may start the unit without initializing it first; a failure here ends the start
    // before the device is touched.
    if (!initialized())
      if (OSStatus s = initialize(); s != noErr) return s;
    // The proc and the listener are registered once and kept over later stops and starts, until
    // the device changes or the unit goes away.
    if (!m_ioProc)
      if (OSStatus s = AudioDeviceCreateIOProcID(m_device, &DeviceOutput::ioProc, this, &m_ioProc); s != noErr) return s;
    if (!m_listening) {
      AudioDeviceAddPropertyListener(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, &DeviceOutput::deviceRunning, this);
      m_listening = true;
    }
    m_sampleTime = 0;
    // Drops what the converter holds from an earlier run, so that the new one does not begin with
    // old audio.
    m_converter.reset();
    // Set before the device starts, because the first I/O cycle can come before AudioDeviceStart
    // returns and ioProc renders nothing while this is false. It is taken back if the start fails.
    m_running = true;
    if (OSStatus s = AudioDeviceStart(m_device, m_ioProc); s != noErr) {
      m_running = false;
      return s;
    }
    notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
    return noErr;
  }

  OSStatus stop() override {
    // Makes a second stop harmless, also after deviceRunning has already cleared the flag, and
    // lets the destructor call this without a check.
    if (!m_running) return noErr;
    AudioDeviceStop(m_device, m_ioProc);
    m_running = false;
    notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
    return noErr;
  }

  OSStatus getPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size, bool& writable) override {
    switch (id) {
      case kAudioOutputUnitProperty_CurrentDevice:
        size = sizeof(AudioDeviceID);
        writable = !m_followsDefault;
        return noErr;
      case kAudioOutputUnitProperty_IsRunning:
        size = sizeof(UInt32);
        writable = false;
        return noErr;
      case kAudioOutputUnitProperty_HasIO:
      case kAudioOutputUnitProperty_EnableIO:
        size = sizeof(UInt32);
        writable = false;
        return noErr;
      default: {
        const OSStatus s = SystemUnit::getPropertyInfo(id, scope, element, size, writable);
        // The output format is read from the device by readDeviceFormat, so only the input side is
        // left for the host to set.
        if (id == kAudioUnitProperty_StreamFormat && scope != kAudioUnitScope_Input) writable = false;  // the device side
        return s;
      }
    }
  }

  OSStatus getProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override {
    switch (id) {
      case kAudioOutputUnitProperty_CurrentDevice:
        std::memcpy(data, &m_device, sizeof m_device);
        return noErr;
      case kAudioOutputUnitProperty_IsRunning: {
        const UInt32 v = m_running.load();
        std::memcpy(data, &v, sizeof v);
        return noErr;
      }
      case kAudioOutputUnitProperty_HasIO:
      case kAudioOutputUnitProperty_EnableIO: {
        // Only the output scope reports I/O; the element plays no part.
        const UInt32 v = scope == kAudioUnitScope_Output ? 1 : 0;
        std::memcpy(data, &v, sizeof v);
        return noErr;
      }
      default:
        return SystemUnit::getProperty(id, scope, element, data);
    }
  }

  OSStatus setProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data, UInt32 size) override {
    if (id == kAudioOutputUnitProperty_CurrentDevice) {
      if (m_followsDefault) return kAudioUnitErr_PropertyNotWritable;
      if (size != sizeof(AudioDeviceID)) return kAudioUnitErr_InvalidPropertyValue;
      AudioDeviceID device;
      std::memcpy(&device, data, sizeof device);
      UInt32 alive = 0, aliveSize = sizeof alive;
      // A device that cannot be queried is refused here, while the old one is still fully set up.
      if (AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceIsAlive, &aliveSize, &alive) != noErr)
        return kAudioUnitErr_InvalidPropertyValue;
      // The I/O thread may be inside ioProc with the old device, so the host has to stop the unit
      // before it switches.
      if (m_running) return kAudioUnitErr_CannotDoInCurrentContext;
      // The proc and the listener belong to the old device and have to be removed with its id,
      // before m_device is overwritten. Clearing both members makes the next start() register them
      // on the new device.
      if (m_ioProc) AudioDeviceDestroyIOProcID(m_device, m_ioProc);
      if (m_listening) AudioDeviceRemovePropertyListener(m_device, 0, false, kAudioDevicePropertyDeviceIsRunning, &DeviceOutput::deviceRunning);
      m_ioProc = nullptr;
      m_listening = false;
      m_device = device;
      // The format comes first, since configureConverter compares the input rate with the one read
      // here.
      readDeviceFormat();
      configureConverter();
      notify(id, scope, element);
      return noErr;
    }
    return SystemUnit::setProperty(id, scope, element, data, size);
  }

protected:
  OSStatus willInitialize() override {
    // The device may have changed its rate or channels since the format was last read.
    readDeviceFormat();
    return noErr;
  }
  void resizeBuffers() override {
    // The base runs first; the converter and its buffers are then set up again for the current
    // formats and maxFrames().
    SystemUnit::resizeBuffers();
    configureConverter();
  }
  void didUninitialize() override { m_converter.dispose(); }

  OSStatus renderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32, UInt32 frames, AudioBufferList& out) override {
    // A pull from outside the I/O cycle (rare): same path as a device cycle slice.
    return renderSlice(flags, ts, frames, out);
  }

private:
  // Takes over only the rate and channel count of the device. With no device, or when the query
  // fails, the previous output format stays.
  void readDeviceFormat() {
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    if (m_device != kAudioDeviceUnknown &&
        AudioDeviceGetProperty(m_device, 0, false, kAudioDevicePropertyStreamFormat, &size, &f) == noErr)
      m_outputs[0].format = canonicalFormat(f.mSampleRate, f.mChannelsPerFrame);
  }

  void configureConverter() {
    // The old converter goes first, so that with equal rates none is left and renderSlice pulls
    // the input directly.
    m_converter.dispose();
    if (!initialized()) return;
    const AudioStreamBasicDescription& in = m_inputs[0].format;
    const AudioStreamBasicDescription& dev = m_outputs[0].format;
    if (in.mSampleRate == dev.mSampleRate) return;
    // Converts at the input's channel count; channels are mapped after.
    const AudioStreamBasicDescription to = canonicalFormat(dev.mSampleRate, in.mChannelsPerFrame);
    // A mono 44100 input on a stereo 48000 device is converted as one channel; renderSlice then
    // copies it to channel 0 and silences channel 1.
    m_convertBuffers.allocate(in.mChannelsPerFrame, maxFrames(), true);
    m_converter.configure(in, to, maxFrames(), maxFrames(), kRenderQuality_High);
  }

  // Carries the arguments of renderSlice through the converter's callback. It lives on the stack
  // of renderSlice and points to its arguments, so it must not be kept after fill() returns.
  struct PullContext {
    DeviceOutput* self;
    AudioUnitRenderActionFlags* flags;
    const AudioTimeStamp* ts;
  };

  // Called by the converter when it needs input. The frames here are at the input rate: 480 device
  // frames at 48000 last as long as 441 input frames at 44100.
  static OSStatus pullForConverter(void* context, UInt32 frames, AudioBufferList*& list) {
    auto* c = static_cast<PullContext*>(context);
    AudioTimeStamp ts = *c->ts;
    // The input gets a clock of its own, as device time would advance by the wrong number of
    // frames; the other fields of the time stamp are passed on unchanged.
    ts.mSampleTime = c->self->m_inputSampleTime;
    const OSStatus s = c->self->pullInput(0, *c->flags, ts, frames, list);
    // Moves on only after a successful pull, so that the sample times the input sees have no gap
    // after a failure.
    if (s == noErr) c->self->m_inputSampleTime += frames;
    return s;
  }

  // Renders `frames` device frames into `out` (device channels).
  OSStatus renderSlice(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& out) {
    AudioBufferList* in = nullptr;
    if (m_converter.active()) {
      AudioBufferList* converted = m_convertBuffers.prepare(frames);
      PullContext ctx{this, &flags, &ts};
      if (OSStatus s = m_converter.fill(&DeviceOutput::pullForConverter, &ctx, frames, *converted); s != noErr) return s;
      in = converted;
    } else {
      if (OSStatus s = pullInput(0, flags, ts, frames, in); s != noErr) return s;
    }
    // With 2 input and 6 device channels, 0 and 1 are copied and 2 to 5 are silenced; input
    // channels beyond those of the device are dropped.
    const UInt32 mapped = std::min(in->mNumberBuffers, out.mNumberBuffers);
    for (UInt32 c = 0; c < out.mNumberBuffers; ++c) {
      auto* dst = static_cast<Float32*>(out.mBuffers[c].mData);
      // ioProc passes a null pointer on for a device buffer without memory, and such a channel is
      // skipped.
      if (!dst) continue;
      if (c < mapped) std::memcpy(dst, in->mBuffers[c].mData, frames * sizeof(Float32));
      else std::memset(dst, 0, frames * sizeof(Float32));
    }
    return noErr;
  }

  // I/O thread.
  static OSStatus ioProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                         AudioBufferList* outData, const AudioTimeStamp* outTime, void* client) {
    auto* self = static_cast<DeviceOutput*>(client);
    if (!outData || outData->mNumberBuffers == 0 || !self->m_running.load(std::memory_order_acquire)) return noErr;
    // Each buffer counts as one channel of Float32 samples, so 2048 bytes are 512 frames.
    const UInt32 frames = outData->mBuffers[0].mDataByteSize / sizeof(Float32);
    const Float64 rate = self->m_outputs[0].format.mSampleRate;
    // Only tried, never waited for: blocking the I/O thread on a graph edit would make it miss its
    // deadline.
    if (!AudioUnitGraphEditTryLock()) {
      // A graph edit is under way: this cycle stays silent, time goes on.
      self->m_sampleTime += frames;
      return noErr;
    }
    // From here to the leave and unlock calls below there must be no early return, or the graph
    // would stay locked against edits.
    AudioUnitEnterRenderCycle();
    // At least 1, because a slice of 0 frames would never bring the loop to its end.
    const UInt32 slice = std::max<UInt32>(1, self->maxFrames());
    constexpr UInt32 kMaxChannels = 64;
    // An AudioBufferList declares room for one buffer only, so the space for more is set aside
    // here, on the stack, to keep allocation out of the I/O thread.
    alignas(AudioBufferList) unsigned char storage[AudioBufferListByteSize(kMaxChannels)];
    auto* part = reinterpret_cast<AudioBufferList*>(storage);
    part->mNumberBuffers = std::min(outData->mNumberBuffers, kMaxChannels);
    for (UInt32 done = 0; done < frames;) {
      const UInt32 n = std::min(slice, frames - done);
      // Points the list straight into the device's buffers: with 1024 frames and slices of 512,
      // the second slice starts at sample 512 and covers 2048 bytes.
      for (UInt32 c = 0; c < part->mNumberBuffers; ++c)
        part->mBuffers[c] = {1, n * UInt32(sizeof(Float32)),
                             outData->mBuffers[c].mData ? static_cast<Float32*>(outData->mBuffers[c].mData) + done : nullptr};
      AudioTimeStamp ts{};
      ts.mSampleTime = self->m_sampleTime;
      // Shifts the start of the cycle by the frames already done, in nanoseconds: 512 frames at
      // 48000 add 10666667.
      ts.mHostTime = outTime->mHostTime + UInt64(std::llround(double(done) * 1e9 / rate));
      ts.mRateScalar = 1.0;
      ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
      // Without a converter both clocks are the same. Keeping them in step lets a converter set up
      // later carry on from the current position.
      if (!self->m_converter.active()) self->m_inputSampleTime = self->m_sampleTime;
      AudioUnitRenderActionFlags flags = 0;
      self->renderThroughNotifications(flags, ts, n, *part);
      // Time advances even if the slice failed and was silenced, so that the clock stays with the
      // device.
      self->m_sampleTime += n;
      done += n;
    }
    AudioUnitLeaveRenderCycle();
    AudioUnitGraphEditUnlock();
    return noErr;
  }

  // When the render fails, the slice may be partly written, so it is cleared rather than played.
  void renderThroughNotifications(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& ts, UInt32 frames, AudioBufferList& out) {
    // The notifications of the output unit see each slice, as a host pull would.
    if (render(&flags, &ts, 0, frames, &out) != noErr)
      for (UInt32 c = 0; c < out.mNumberBuffers; ++c)
        if (out.mBuffers[c].mData) std::memset(out.mBuffers[c].mData, 0, frames * sizeof(Float32));
  }

  // Notification thread: the device stopped (server gone, or stopped by another client).
  static OSStatus deviceRunning(AudioDeviceID device, UInt32, Boolean, AudioDevicePropertyID, void* client) {
    auto* self = static_cast<DeviceOutput*>(client);
    // Starts at 0, so a query that fails because the device is gone counts as stopped.
    UInt32 running = 0, size = sizeof running;
    AudioDeviceGetProperty(device, 0, false, kAudioDevicePropertyDeviceIsRunning, &size, &running);
    // The exchange lets only the call that really turns the flag off send the notification; if
    // stop() has already cleared it, nothing is sent from here.
    if (!running && self->m_running.exchange(false))
      self->notify(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0);
    return noErr;
  }

  bool m_followsDefault;
  AudioDeviceID m_device = kAudioDeviceUnknown;
  // Belongs to m_device, so the two may only change together; null makes start() create a new one.
  AudioDeviceIOProcID m_ioProc = nullptr;
  bool m_listening = false;
  // Atomic because the control, I/O and notification threads all use it.
  std::atomic<bool> m_running{false};
  Float64 m_sampleTime = 0;       // device frames rendered since start
  Float64 m_inputSampleTime = 0;  // input frames pulled since start
  PullConverter m_converter;
  // Receives the converter's output at the device rate but with the input's channel count;
  // allocated only when the rates differ.
  BufferList m_convertBuffers;
};

}  // namespace

ComponentResult genericOutputEntry(ComponentParameters* cp, Handle storage) { return systemUnitEntry<GenericOutput>(cp, storage); }

// Goes through dispatchEntry with its own factory, because the constructor needs to be told
// whether the unit is bound to the default device.
ComponentResult defaultOutputEntry(ComponentParameters* cp, Handle storage) {
  return dispatchEntry(cp, storage, [](AudioUnit ci) -> SystemUnit* { return new DeviceOutput(ci, true); });
}

ComponentResult halOutputEntry(ComponentParameters* cp, Handle storage) {
  return dispatchEntry(cp, storage, [](AudioUnit ci) -> SystemUnit* { return new DeviceOutput(ci, false); });
}

}  // namespace audiounit
