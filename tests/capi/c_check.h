/* The C99 client's check macros: a failed condition returns its line and text from the check function. */
#ifndef CAPI_C_CHECK_H
#define CAPI_C_CHECK_H

#include <stddef.h>

#define CAPI_TEXT(x) #x
#define CAPI_LINE(x) CAPI_TEXT(x)
#define CHECK(cond)                                                  \
  do {                                                               \
    if (!(cond)) return "line " CAPI_LINE(__LINE__) ": " #cond;      \
  } while (0)
#define AT(type, field, offset) CHECK(offsetof(type, field) == (offset))

#endif
