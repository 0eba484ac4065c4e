/* What libpostern-client exports: the declarations marked POSTERN_API, and
   nothing else (the library is built with -fvisibility=hidden). */
#ifndef POSTERN_VISIBILITY_H
#define POSTERN_VISIBILITY_H

#define POSTERN_API __attribute__((visibility("default")))

#endif
