#include "python/dispatch/redirect.h"

#include "python/binding.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <mutex>

namespace Tarvik {

namespace {

// Bytes at the end of [data, data + size) that begin a UTF-8 sequence the
// next write completes.
std::size_t incompleteTail(const char* data, std::size_t size) {
  const auto byte = [&](std::size_t back) { return static_cast<unsigned char>(data[size - back]); };
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const unsigned char c = byte(back);
    if ((c & 0xC0) != 0x80) {
      // The lead byte: the length it announces against the bytes present.
      const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return length > back ? back : 0;
    }
  }
  return 0;
}

// Writes the text to the current sys.stdout and flushes it, as print does;
// a missing or None stream takes nothing. An error of the stream cannot be
// raised from inside a stream buffer: it is reported as unraisable, and an
// error already pending in the caller is kept.
void writeToSysStdout(const char* data, std::size_t size) {
  pybind11::gil_scoped_acquire gil;
  const pybind11::error_scope pending;  // set aside, restored on the way out
  PyObject* text = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "replace");
  PyObject* stream = PySys_GetObject("stdout");  // borrowed
  if (text != nullptr && stream != nullptr && stream != Py_None) {
    Py_INCREF(stream);  // the write may replace sys.stdout
    PyObject* written = PyObject_CallMethod(stream, "write", "O", text);
    PyObject* flushed = written != nullptr ? PyObject_CallMethod(stream, "flush", nullptr) : nullptr;
    if (flushed == nullptr) PyErr_WriteUnraisable(stream);
    Py_XDECREF(flushed);
    Py_XDECREF(written);
    Py_DECREF(stream);
  } else if (text == nullptr) {
    PyErr_Clear();
  }
  Py_XDECREF(text);
}

class PythonStdoutBuffer : public std::streambuf {
 public:
  PythonStdoutBuffer() { setp(buffer_, buffer_ + sizeof buffer_); }

  // Sends what is held; keepTail keeps an unfinished UTF-8 sequence back
  // for the next write to complete. The buffer is emptied before Python
  // runs: the stream's write may call back into the engine, which writes
  // here again.
  void flush(bool keepTail) {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    if (size == 0) return;
    const std::size_t tail = keepTail ? incompleteTail(pbase(), size) : 0;
    char text[sizeof buffer_];
    std::memcpy(text, pbase(), size - tail);
    std::memmove(buffer_, pbase() + (size - tail), tail);
    setp(buffer_, buffer_ + sizeof buffer_);
    pbump(static_cast<int>(tail));
    if (size > tail) writeToSysStdout(text, size - tail);
  }

 protected:
  int overflow(int c) override {
    if (pptr() == epptr()) flush(true);
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }
  int sync() override {
    flush(true);
    return 0;
  }

 private:
  char buffer_[1024];
};

// Never destroyed: it would otherwise run after the interpreter is gone.
PythonStdoutBuffer& pythonStdout() {
  static PythonStdoutBuffer* buffer = new PythonStdoutBuffer();
  return *buffer;
}

// The redirection is one state of the process: calls on several Python
// threads (one releases the interpreter lock in a callback, another starts)
// hold it together. The first holder installs the buffer and the last one
// puts the original back, whatever order they end in. No Python runs under
// the mutex: a write to sys.stdout may release the interpreter lock.
struct Redirection {
  std::mutex mutex;
  int holders = 0;
  std::streambuf* original = nullptr;
};

Redirection& redirection() {
  static Redirection* state = new Redirection();
  return *state;
}

}  // namespace

CoutToPython::CoutToPython() {
  Redirection& state = redirection();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.holders++ == 0) state.original = std::cout.rdbuf(&pythonStdout());
}

CoutToPython::~CoutToPython() {
  Redirection& state = redirection();
  bool last = false;
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    last = --state.holders == 0;
    if (last) std::cout.rdbuf(state.original);
  }
  // An unfinished UTF-8 sequence waits only while another call may complete it.
  pythonStdout().flush(!last);
}

}  // namespace Tarvik
