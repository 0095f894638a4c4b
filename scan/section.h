/* Section start and close: per-file state, the section and its columns, the buffers and the
 * index, and the probe for the "from -" separator style. The entry points are declared in
 * filter/mbox_filter.h. */
#ifndef MBOX_SECTION_H
#define MBOX_SECTION_H

#include "filter/mbox_filter.h"

#endif
