// The private folder a mail program reads a composed mail's files from: the
// attachments as the broker read them (copied from the message's data files),
// named by their attachment file names, and the body for {body_file}. Under
// $XDG_RUNTIME_DIR/postern/ (else /tmp/postern-UID/), mode 0700, named
// compose-XXXXXX.
//
// The program may read the files long after it started (when the user sends,
// or from an instance that was already running, which the started program
// only hands the mail to), so a folder is left in place when the compose
// form was shown. The runtime folder goes at logout; a folder older than the
// sweep age is removed by the next compose, as Maildir treats an old tmp/
// file.
#pragma once

#include <chrono>
#include <string>

#include "provider/base/StoreStatus.h"
#include "provider/mime/ComposedMessage.h"

namespace postern::provider {

// How old a folder of an earlier compose must be for a new compose to remove it.
inline constexpr std::chrono::hours kComposeFolderSweepAge{36};

// `name` as a file name of the folder: '/' becomes '_', and so does a leading
// '-' or '.' (no option, no hidden or parent folder); empty: "attachment".
std::string SafeAttachmentName(std::string_view name);

class ComposeFolder {
 public:
  ComposeFolder() = default;
  ComposeFolder(const ComposeFolder&) = delete;
  ComposeFolder& operator=(const ComposeFolder&) = delete;

  // Makes a new folder, after removing those of earlier composes older than
  // kComposeFolderSweepAge. Fails when the parent is not the user's own
  // folder of mode 0700.
  StoreStatus make();
  // Copies the attachment's data in, under its safe name ("name (2).ext"
  // when another file has that name); `path` is the copy's.
  StoreStatus add(const Attachment& attachment, std::string& path);
  // Writes `body` as "body.txt" (or another free name).
  StoreStatus addBody(const std::string& body, std::string& path);
  // Removes the folder and everything in it; nothing when none was made.
  void remove();

  const std::string& path() const { return path_; }

 private:
  StoreStatus createFile(const std::string& name, int& fd, std::string& path);
  std::string path_;
};

// The folder the compose folders are made in, without the trailing '/'.
std::string ComposeFoldersRoot();

}  // namespace postern::provider
