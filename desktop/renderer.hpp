// How the web view draws. WebKitGTK draws through DMA-BUF buffers by default; on a machine
// without a GPU render node those are filled by software GL, whose slow frames hold up the page's
// answers by tens of milliseconds, while its shared-memory renderer stays at a millisecond or two.
// So without a render node that can be opened, the application asks for shared memory, unless the
// user has chosen either way.
#pragma once

#include <filesystem>

namespace korvanta::desktop {

// Whether WEBKIT_DISABLE_DMABUF_RENDERER must be set to 1: `current` (the variable's value, null
// while it is unset) is unset and no "renderD*" entry of `devices` opens for reading and writing.
bool disable_dmabuf_renderer(const std::filesystem::path& devices, const char* current);

// Applies the rule to the process environment with /dev/dri. Call before GTK starts.
void choose_renderer();

}  // namespace korvanta::desktop
