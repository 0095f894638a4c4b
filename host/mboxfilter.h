/* Everything a host compiles against to load and drive the filter: include this one header. It
 * compiles as C99 and as C++. */
#ifndef MBOX_MBOXFILTER_H
#define MBOX_MBOXFILTER_H

#include "host/charsets.h"
#include "host/entry_table.h"
#include "host/filter_types.h"
#include "host/host_io.h"
#include "host/host_services.h"
#include "host/host_types.h"
#include "host/record_fields.h"
#include "host/so_routines.h"

#endif
