// The file facts: the selected recording's codec, bit rate, sample rate, channels, length and
// size as a row of six chips.
#pragma once

#include "app/views/scan_props.hpp"
#include "ui/node.hpp"

namespace korvanta::views {

// A pure function of the scan's source facts: it reads no App signal, so it renders again only
// when another analysis comes in its props. Every chip is there, also with an empty text.
ui::Node Info(const ScanProps& props);

}  // namespace korvanta::views
