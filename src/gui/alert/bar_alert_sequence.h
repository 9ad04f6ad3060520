#pragma once

// An alert sequence that draws on a ScrollingBar, rebound when the window
// rebuilds the bar for another render back end.

#include "ticker/ticker_ports.h"

namespace velmora {

class ScrollingBar;

class BarAlertSequence : public AlertSequence
{
public:
    // The bar was replaced; null drops it.
    virtual void set_scrolling_bar(ScrollingBar* bar) = 0;
};

}
