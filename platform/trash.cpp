#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <system_error>

namespace korvanta::platform {

Result<void> trash(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  // Without a current folder GIO resolves a relative path no better; it then reports the cause.
  if (ec) absolute = path;

  const std::unique_ptr<GFile, decltype(&g_object_unref)> file(
      g_file_new_for_path(absolute.c_str()), &g_object_unref);
  GError* error = nullptr;
  if (g_file_trash(file.get(), nullptr, &error)) return ok();
  std::string message = error ? error->message : "the file could not be moved to the Trash";
  g_clear_error(&error);
  return Error(std::move(message));
}

}  // namespace korvanta::platform
