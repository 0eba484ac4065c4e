#include "provider/mime/AttachmentBody.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <system_error>
#include <vector>

namespace postern::provider {
namespace {

// Bytes of the file read at a time; their base64 is about 1.4 MiB.
constexpr size_t kBlockBytes = size_t{1} << 20;

GMimeObjectClass* parentClass = nullptr;

// Where the body goes: below a block-write buffer, once the buffer has passed
// on what it holds, so that the blocks are not cut into its 4 KiB; nullptr
// when that fails.
GMimeStream* bodySink(GMimeStream* stream) {
  if (!GMIME_IS_STREAM_BUFFER(stream)) return stream;
  GMimeStreamBuffer* buffer = GMIME_STREAM_BUFFER(stream);
  if (buffer->mode != GMIME_STREAM_BUFFER_BLOCK_WRITE) return stream;
  return g_mime_stream_flush(stream) == 0 ? buffer->source : nullptr;
}

bool writeAll(GMimeStream* sink, const char* data, size_t size) {
  return size == 0 || g_mime_stream_write(sink, data, size) == static_cast<ssize_t>(size);
}

// Up to a block of the file at `offset`: 0 at its end, -1 with errno set. A
// hole (of a sparse file, or zeros the data file did not write) is zeros
// that are not read: reading one would fill the page cache with zeros first.
ssize_t readBlock(int fd, std::vector<char>& block, off_t offset) {
  const off_t data = lseek(fd, offset, SEEK_DATA);
  off_t holeEnd = data;
  if (data < 0 && errno == ENXIO) {
    struct stat status {};
    if (fstat(fd, &status) != 0) return -1;
    holeEnd = status.st_size;
  }
  if (holeEnd > offset) {
    const size_t zeros = static_cast<size_t>(std::min<off_t>(holeEnd - offset, static_cast<off_t>(block.size())));
    std::memset(block.data(), 0, zeros);
    return static_cast<ssize_t>(zeros);
  }
  // No hole here, or no telling (a file system without SEEK_DATA): read it.
  ssize_t got = pread(fd, block.data(), block.size(), offset);
  while (got < 0 && errno == EINTR) got = pread(fd, block.data(), block.size(), offset);
  return got;
}

// The errno of a write, 0 when it was whole.
int writeError(GMimeStream* sink, const char* data, size_t size) {
  errno = 0;
  return writeAll(sink, data, size) ? 0 : (errno != 0 ? errno : EIO);
}

// The write of one encoded block, on a thread of its own while the next one
// is read and encoded, or here when no thread can be had.
std::future<int> startWrite(GMimeStream* sink, const std::vector<char>& encoded, size_t size) {
  try {
    return std::async(std::launch::async, writeError, sink, encoded.data(), size);
  } catch (const std::system_error&) {
    std::promise<int> done;
    done.set_value(writeError(sink, encoded.data(), size));
    return done.get_future();
  }
}

// The file from offset 0 to its end, as GMime's base64 encoder writes it
// (lines of 76 and LF, the last line ended too); -1 with errno set when a
// read or a write fails. Reading and encoding a block and writing the one
// before it take about as long as each other, and go on at the same time.
ssize_t writeBody(int fd, GMimeStream* sink) try {
  GMimeEncoding encoder;
  g_mime_encoding_init_encode(&encoder, GMIME_CONTENT_ENCODING_BASE64);
  std::vector<char> block(kBlockBytes);
  const size_t room = g_mime_encoding_outlen(&encoder, kBlockBytes);
  std::vector<char> encoded[2] = {std::vector<char>(room), std::vector<char>(room)};
  // Declared after the buffers, so that it is waited for before they go.
  std::future<int> writing;
  const auto written = [&writing] { return writing.valid() ? writing.get() : 0; };
  ssize_t total = 0;
  for (off_t offset = 0, slot = 0;; slot ^= 1) {
    ssize_t got = readBlock(fd, block, offset);
    if (got < 0) {
      const int error = errno;
      written();
      errno = error;
      return -1;
    }
    std::vector<char>& out = encoded[slot];
    const size_t length = got == 0 ? g_mime_encoding_flush(&encoder, block.data(), 0, out.data())
                                   : g_mime_encoding_step(&encoder, block.data(), static_cast<size_t>(got), out.data());
    if (const int error = written(); error != 0) {
      errno = error;
      return -1;
    }
    writing = startWrite(sink, out, length);
    total += static_cast<ssize_t>(length);
    if (got == 0) {
      const int error = written();
      errno = error;
      return error == 0 ? total : -1;
    }
    offset += got;
  }
} catch (const std::bad_alloc&) {
  errno = ENOMEM;
  return -1;
}

// Only the form this part is made for is written here: base64 of a whole
// file, LF lines. Anything else is GMime's to write.
bool writtenHere(GMimePart* part, GMimeFormatOptions* options) {
  if (part->encoding != GMIME_CONTENT_ENCODING_BASE64 || part->content == nullptr) return false;
  if (g_mime_data_wrapper_get_encoding(part->content) != GMIME_CONTENT_ENCODING_DEFAULT) return false;
  GMimeStream* data = g_mime_data_wrapper_get_stream(part->content);
  if (data == nullptr || !GMIME_IS_STREAM_FS(data) || data->bound_start != 0 || data->bound_end != -1) return false;
  if (options == nullptr) options = g_mime_format_options_get_default();
  return std::strcmp(g_mime_format_options_get_newline(options), "\n") == 0;
}

ssize_t writePart(GMimeObject* object, GMimeFormatOptions* options, gboolean contentOnly, GMimeStream* stream) {
  GMimePart* part = GMIME_PART(object);
  if (!writtenHere(part, options)) return parentClass->write_to_stream(object, options, contentOnly, stream);
  ssize_t total = 0;
  if (!contentOnly) {
    // As GMime ends a part's headers.
    const ssize_t headers = g_mime_header_list_write_to_stream(object->headers, options, stream);
    if (headers < 0 || g_mime_stream_write_string(stream, "\n") < 0) return -1;
    total = headers + 1;
  }
  GMimeStream* sink = bodySink(stream);
  if (sink == nullptr) return -1;
  const ssize_t body = writeBody(GMIME_STREAM_FS(g_mime_data_wrapper_get_stream(part->content))->fd, sink);
  return body < 0 ? -1 : total + body;
}

void classInit(gpointer type, gpointer) {
  parentClass = static_cast<GMimeObjectClass*>(g_type_class_peek_parent(type));
  GMIME_OBJECT_CLASS(type)->write_to_stream = writePart;
}

GType blockWrittenPartType() {
  static const GType type = [] {
    // Named after this copy of the code: a test that links the provider's
    // libraries and loads mapi32.so has two, each with its own type.
    char name[64];
    std::snprintf(name, sizeof name, "PosternBlockWrittenPart%p", reinterpret_cast<void*>(&classInit));
    return g_type_register_static_simple(GMIME_TYPE_PART, name, sizeof(GMimePartClass), classInit, sizeof(GMimePart),
                                         nullptr, static_cast<GTypeFlags>(0));
  }();
  return type;
}

}  // namespace

GMimePart* NewBlockWrittenPart(const char* type, const char* subtype) {
  auto* part = static_cast<GMimePart*>(g_object_new(blockWrittenPartType(), nullptr));
  GMimeContentType* contentType = g_mime_content_type_new(type, subtype);
  g_mime_object_set_content_type(GMIME_OBJECT(part), contentType);
  g_object_unref(contentType);
  return part;
}

}  // namespace postern::provider
