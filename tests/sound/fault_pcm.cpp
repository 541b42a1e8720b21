// A sound device for tests, as an ALSA plugin: it plays at 48 kHz by the steady clock, writes
// every sample it is given to a file, and can report an underrun on a chosen write or hold a
// smaller buffer than asked for. Configured as
//   pcm_type.telk_fault { lib "<this library>" }
//   pcm.!default { type telk_fault file "<path>" fail_write N buffer_max FRAMES }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace {

constexpr unsigned rate = 48000;

struct fault_pcm {
  snd_pcm_ioplug_t io{};
  int file = -1;
  int wake[2] = {-1, -1};  // always readable: the device never keeps a poller waiting
  long fail_write = 0;     // the write that reports an underrun, counted from 1; 0 for none
  long writes = 0;
  snd_pcm_uframes_t taken = 0;  // frames written since the last prepare
  std::chrono::steady_clock::time_point started;
};

fault_pcm& of(snd_pcm_ioplug_t* io) {
  return *static_cast<fault_pcm*>(io->private_data);
}

int start(snd_pcm_ioplug_t* io) {
  of(io).started = std::chrono::steady_clock::now();
  return 0;
}

int stop(snd_pcm_ioplug_t*) {
  return 0;
}

int prepare(snd_pcm_ioplug_t* io) {
  of(io).taken = 0;
  return 0;
}

// Played by the clock; past what was written, it ran dry.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
  fault_pcm& d = of(io);
  if (io->state != SND_PCM_STATE_RUNNING) return 0;
  const auto played =
      static_cast<snd_pcm_uframes_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - d.started)
                                         .count() *
                                     rate / 1'000'000);
  if (played > d.taken) return -EPIPE;
  return static_cast<snd_pcm_sframes_t>(played % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  fault_pcm& d = of(io);
  if (++d.writes == d.fail_write) return -EPIPE;
  const char* data =
      static_cast<const char*>(areas->addr) + (areas->first + areas->step * offset) / 8;
  const auto bytes = static_cast<ssize_t>(size * 2);
  if (write(d.file, data, static_cast<size_t>(bytes)) != bytes) return -EIO;
  d.taken += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int close_pcm(snd_pcm_ioplug_t* io) {
  fault_pcm* d = &of(io);
  ::close(d->file);
  ::close(d->wake[0]);
  ::close(d->wake[1]);
  delete d;
  return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = start;
  c.stop = stop;
  c.prepare = prepare;
  c.pointer = pointer;
  c.transfer = transfer;
  c.close = close_pcm;
  return c;
}();

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(telk_fault) {
  (void)root;
  const char* path = nullptr;
  long fail_write = 0;
  long buffer_max = 48000;
  snd_config_iterator_t i;
  snd_config_iterator_t next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id = nullptr;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0) continue;
    if (std::strcmp(id, "file") == 0 && snd_config_get_string(n, &path) >= 0) continue;
    if (std::strcmp(id, "fail_write") == 0 && snd_config_get_integer(n, &fail_write) >= 0) continue;
    if (std::strcmp(id, "buffer_max") == 0 && snd_config_get_integer(n, &buffer_max) >= 0) continue;
    return -EINVAL;
  }
  if (!path) return -EINVAL;
  auto* d = new (std::nothrow) fault_pcm;
  if (!d) return -ENOMEM;
  d->fail_write = fail_write;
  d->file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (d->file < 0 || pipe2(d->wake, O_CLOEXEC) != 0 || ::write(d->wake[1], "x", 1) != 1) {
    delete d;
    return -EIO;
  }
  d->io.version = SND_PCM_IOPLUG_VERSION;
  d->io.name = "telk test device";
  d->io.poll_fd = d->wake[0];
  d->io.poll_events = POLLIN;
  d->io.mmap_rw = 0;
  d->io.callback = &callbacks;
  d->io.private_data = d;
  int err = snd_pcm_ioplug_create(&d->io, name, stream, mode);
  if (err < 0) return err;
  const unsigned access = SND_PCM_ACCESS_RW_INTERLEAVED;
  const unsigned format = SND_PCM_FORMAT_S16_LE;
  const auto max_bytes = static_cast<unsigned>(buffer_max * 2);
  if ((err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_ACCESS, 1, &access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(&d->io, SND_PCM_IOPLUG_HW_FORMAT, 1, &format)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_RATE, rate, rate)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 256,
                                             max_bytes)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64,
                                             max_bytes / 2)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(&d->io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
    snd_pcm_ioplug_delete(&d->io);
    return err;
  }
  *pcmp = d->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(telk_fault);

}  // extern "C"
