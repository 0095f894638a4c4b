/* The scan that splits the mailbox into messages (VwStreamRead, declared in
 * filter/mbox_filter.h): the index, the separator-line parse, the header loop, Content-Length,
 * the body loop and the host's answers. */
#ifndef MBOX_SCAN_H
#define MBOX_SCAN_H

#include "filter/mbox_filter.h"

#endif
