/* Extraction of one message's bytes to a host output stream (VwDoSpecial, declared in
 * filter/mbox_filter.h), with one level of ">From " unquoting, progress and cancellation. */
#ifndef MBOX_EXTRACT_H
#define MBOX_EXTRACT_H

#include "filter/mbox_filter.h"

#endif
