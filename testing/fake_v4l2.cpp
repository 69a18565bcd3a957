// A V4L2 camera for tests of the whole program, preloaded into it
// (LD_PRELOAD): the device node it opens is an ordinary file, and this library
// answers the V4L2 requests on it as a camera sending MJPG frames would. The
// file system decides as for a real node: the file's permissions refuse the
// camera (EACCES), its removal unplugs it (ENOENT on open, ENODEV on every
// request of a descriptor already open), and a file put back plugs it in again.
//
//   QUORIN_FAKE_CAMERA          the node's path, exactly as the program opens it
//   QUORIN_FAKE_CAMERA_FRAMES   the frames: each a 32-bit little-endian length and
//                               that many bytes of a JPEG image; played in a loop
//   QUORIN_FAKE_CAMERA_SIZE     WIDTHxHEIGHT of the frames
//   QUORIN_FAKE_CAMERA_FPS      frames a second (30 by default)
//
// Every other file and descriptor passes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Config {
  std::string node;
  std::vector<std::vector<unsigned char>> frames;
  unsigned width = 0, height = 0;
  double fps = 30.0;
};

const Config& config() {
  static const Config c = [] {
    Config c;
    if (const char* n = std::getenv("QUORIN_FAKE_CAMERA")) c.node = n;
    if (const char* s = std::getenv("QUORIN_FAKE_CAMERA_SIZE")) std::sscanf(s, "%ux%u", &c.width, &c.height);
    if (const char* f = std::getenv("QUORIN_FAKE_CAMERA_FPS")) c.fps = std::atof(f) > 0 ? std::atof(f) : 30.0;
    if (const char* path = std::getenv("QUORIN_FAKE_CAMERA_FRAMES")) {
      std::ifstream in(path, std::ios::binary);
      for (unsigned char len[4]; in.read(reinterpret_cast<char*>(len), 4);) {
        const std::uint32_t n = len[0] | len[1] << 8 | len[2] << 16 | std::uint32_t(len[3]) << 24;
        std::vector<unsigned char> bytes(n);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), n)) break;
        c.frames.push_back(std::move(bytes));
      }
    }
    return c;
  }();
  return c;
}

struct Buffer {
  void* mapped = nullptr;
  bool queued = false;
};

struct Camera {
  std::vector<Buffer> buffers;
  std::deque<unsigned> queue;
  bool streaming = false;
  std::uint32_t sequence = 0;
};

std::mutex lock;
// By descriptor; never destroyed, since a descriptor may be closed after the
// library's own destructors have run (at the program's exit).
std::map<int, Camera>& cameras() {
  static auto* by_descriptor = new std::map<int, Camera>;
  return *by_descriptor;
}
std::size_t next_frame = 0;     // shared: a reopened camera goes on where it was
double next_due = 0;

std::size_t buffer_length() {
  const Config& c = config();
  std::size_t n = std::size_t(c.width) * c.height * 2;
  for (const auto& f : c.frames) n = std::max(n, f.size());
  const std::size_t page = 4096;
  return (n + page - 1) / page * page;
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <typename F>
F next_symbol(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool is_node(const char* path) {
  const Config& c = config();
  return path && !c.node.empty() && c.node == path;
}

bool plugged_in() {
  struct stat st {};
  return ::stat(config().node.c_str(), &st) == 0;
}

int fail(int error) {
  errno = error;
  return -1;
}

void fill_format(v4l2_format& f) {
  const Config& c = config();
  f.fmt.pix = v4l2_pix_format{};
  f.fmt.pix.width = c.width;
  f.fmt.pix.height = c.height;
  f.fmt.pix.pixelformat = V4L2_PIX_FMT_MJPEG;
  f.fmt.pix.field = V4L2_FIELD_NONE;
  f.fmt.pix.sizeimage = std::uint32_t(buffer_length());
  f.fmt.pix.colorspace = V4L2_COLORSPACE_JPEG;
}

// One request on a camera's descriptor, the lock held (released while a frame
// is waited for).
int camera_request(std::unique_lock<std::mutex>& held, int fd, unsigned long request, void* arg) {
  if (!plugged_in()) return fail(ENODEV);
  Camera& cam = cameras()[fd];
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* cap = static_cast<v4l2_capability*>(arg);
      *cap = v4l2_capability{};
      std::snprintf(reinterpret_cast<char*>(cap->driver), sizeof cap->driver, "quorin-fake");
      std::snprintf(reinterpret_cast<char*>(cap->card), sizeof cap->card, "Test camera");
      cap->version = 0x050a00;
      cap->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
      cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
      return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
      auto* f = static_cast<v4l2_format*>(arg);
      if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      if (request == VIDIOC_S_FMT && !cam.buffers.empty()) return fail(EBUSY);
      fill_format(*f);
      return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
      auto* p = static_cast<v4l2_streamparm*>(arg);
      if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return fail(EINVAL);
      p->parm.capture = v4l2_captureparm{};
      p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
      p->parm.capture.timeperframe = {1, unsigned(config().fps + 0.5)};
      return 0;
    }
    case VIDIOC_G_INPUT: *static_cast<int*>(arg) = 0; return 0;
    case VIDIOC_S_INPUT: return *static_cast<int*>(arg) == 0 ? 0 : fail(EINVAL);
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(arg);
      if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return fail(EINVAL);
      if (cam.streaming) return fail(EBUSY);
      cam.buffers.assign(std::min<unsigned>(r->count, 4), Buffer{});
      cam.queue.clear();
      r->count = unsigned(cam.buffers.size());
      return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= cam.buffers.size()) return fail(EINVAL);
      b->length = std::uint32_t(buffer_length());
      b->m.offset = std::uint32_t(b->index * buffer_length());
      b->memory = V4L2_MEMORY_MMAP;
      if (request == VIDIOC_QBUF) {
        if (cam.buffers[b->index].queued) return fail(EINVAL);
        cam.buffers[b->index].queued = true;
        cam.queue.push_back(b->index);
      }
      b->flags = V4L2_BUF_FLAG_MAPPED | (cam.buffers[b->index].queued ? V4L2_BUF_FLAG_QUEUED : 0);
      return 0;
    }
    case VIDIOC_STREAMON: cam.streaming = true; return 0;
    case VIDIOC_STREAMOFF:
      cam.streaming = false;
      for (Buffer& b : cam.buffers) b.queued = false;
      cam.queue.clear();
      return 0;
    case VIDIOC_DQBUF: {
      auto* b = static_cast<v4l2_buffer*>(arg);
      if (!cam.streaming || cam.queue.empty() || config().frames.empty()) return fail(EINVAL);
      // The frame's time, as a camera paces them: never two sooner than a
      // frame period apart, however late the reader is (the clips' timing is
      // the frames' own).
      const double wait = next_due - now_seconds();
      if (wait > 0) {
        held.unlock();
        usleep(useconds_t(wait * 1e6));
        held.lock();
        if (!cameras().count(fd) || !plugged_in()) return fail(ENODEV);
      }
      next_due = std::max(next_due, now_seconds()) + 1.0 / config().fps;
      Camera& c = cameras()[fd];
      if (c.queue.empty()) return fail(EINVAL);
      const unsigned index = c.queue.front();
      c.queue.pop_front();
      c.buffers[index].queued = false;
      const auto& frame = config().frames[next_frame++ % config().frames.size()];
      if (c.buffers[index].mapped) std::memcpy(c.buffers[index].mapped, frame.data(), frame.size());
      *b = v4l2_buffer{};
      b->index = index;
      b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b->memory = V4L2_MEMORY_MMAP;
      b->bytesused = std::uint32_t(frame.size());
      b->length = std::uint32_t(buffer_length());
      b->m.offset = std::uint32_t(index * buffer_length());
      b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
      b->field = V4L2_FIELD_NONE;
      b->sequence = c.sequence++;
      gettimeofday(&b->timestamp, nullptr);
      return 0;
    }
    case VIDIOC_QUERYCTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_QUERYMENU: return fail(EINVAL);  // a camera without controls
    default: break;
  }
  return fail(ENOTTY);
}

using OpenFunction = int (*)(const char*, int, ...);

// open() and open64(): the node becomes a camera once the file opened (its
// permissions and presence decide); anything else passes through.
int open_file(OpenFunction real, const char* path, int flags, mode_t mode) {
  const int fd = real(path, flags, mode);
  if (fd < 0 || !is_node(path)) return fd;
  std::lock_guard<std::mutex> g(lock);
  cameras()[fd] = Camera{};
  return fd;
}

// The mode argument, which open() has only where it may make a file.
#define QUORIN_MODE_OF(flags)                                                        \
  mode_t mode = 0;                                                                   \
  if (((flags) & O_CREAT) || ((flags) & O_TMPFILE) == O_TMPFILE) {                   \
    va_list ap;                                                                      \
    va_start(ap, flags);                                                             \
    mode = mode_t(va_arg(ap, int));                                                  \
    va_end(ap);                                                                      \
  }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  static const auto real = next_symbol<OpenFunction>("open");
  QUORIN_MODE_OF(flags)
  return open_file(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  static const auto real = next_symbol<OpenFunction>("open64");
  QUORIN_MODE_OF(flags)
  return open_file(real, path, flags, mode);
}

int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }

int close(int fd) {
  static auto real = next_symbol<int (*)(int)>("close");
  {
    std::lock_guard<std::mutex> g(lock);
    cameras().erase(fd);
  }
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  static auto real = next_symbol<int (*)(int, unsigned long, ...)>("ioctl");
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  std::unique_lock<std::mutex> held(lock);
  if (cameras().count(fd)) return camera_request(held, fd, request, arg);
  held.unlock();
  return real(fd, request, arg);
}

void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  if (fd >= 0) {
    std::lock_guard<std::mutex> g(lock);
    const auto it = cameras().find(fd);
    if (it != cameras().end()) {
      const std::size_t index = std::size_t(offset) / buffer_length();
      if (index >= it->second.buffers.size() || length > buffer_length()) {
        errno = EINVAL;
        return MAP_FAILED;
      }
      void* p = reinterpret_cast<void*>(
          syscall(SYS_mmap, nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
      if (p == MAP_FAILED) return p;
      it->second.buffers[index].mapped = p;
      return p;
    }
  }
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, length, prot, flags, fd, offset));
}

void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}

}  // extern "C"
