/* The C interface of libpostern-client, for C and for any language with a C
   foreign-function interface.

     postern_client* mail;
     int status = postern_start(NULL, NULL, &mail);    // starts and connects postern-broker
     if (status != POSTERN_OK) { puts(postern_status_text(status)); ... }
     const char* to[] = {"anna@example.org", NULL};
     postern_mail request = {0};
     request.to = to;
     request.subject = "Minutes";
     int32_t error;
     int composed;
     status = postern_send_mail(mail, &request, &error, &composed);
     postern_stop(mail);

   Every call but postern_start returns POSTERN_OK when the broker answered;
   its "error" (0 success, negative a MAPI failure) is then in *mapi_error.
   Strings handed out are UTF-8, allocated by the library and freed with
   postern_free. A client belongs to one thread at a time. */
#ifndef POSTERN_H
#define POSTERN_H

#include <stdint.h>

#include "postern/visibility.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The statuses; 1 to 7 are those of postern::errc. */
enum {
  POSTERN_OK = 0,
  POSTERN_E_NO_BROKER = 1,    /* no postern-broker program found */
  POSTERN_E_BAD_ARGUMENT = 2, /* a value the request cannot carry, or a null argument */
  POSTERN_E_BROKER_ENDED = 3, /* the broker ended, or closed the connection */
  POSTERN_E_TIMEOUT = 4,      /* the broker's pipe did not appear in time */
  POSTERN_E_NOT_STARTED = 5,  /* no broker is running for this client */
  POSTERN_E_BAD_ANSWER = 6,   /* an answer that does not parse */
  POSTERN_E_PIPE = 7,         /* another failure of the pipe */
  POSTERN_E_SYSTEM = 8,       /* starting the broker failed; errno says why */
  POSTERN_E_NO_MEMORY = 9
};

typedef struct postern_client postern_client;

/* Lists are arrays of strings ending in NULL; a NULL list is an empty one
   (or, for postern_get_addresses, one not asked about). */
typedef struct postern_mail {
  const char* const* to;
  const char* const* cc;
  const char* const* bcc;
  const char* subject;            /* NULL: none */
  const char* message;            /* the body text; NULL: none */
  const char* const* attachments; /* full paths */
  int silent;                     /* non-zero: submit at once instead of the compose form */
  uint64_t parent;                /* the window that owns the broker's dialogs */
} postern_mail;

typedef struct postern_address_query {
  const char* const* to;
  const char* const* cc;
  const char* const* bcc;
  int show_address_book; /* non-zero: let the user pick in the address book */
  const char* caption;   /* the dialog's title; NULL: the broker's own */
  uint64_t parent;
} postern_address_query;

/* Starts postern-broker for this process and connects to it. broker_path NULL:
   $POSTERN_BROKER, else postern-broker beside the program, else the one
   installed with the library. policy_name NULL: no policy broker. */
POSTERN_API int postern_start(const char* broker_path, const char* policy_name, postern_client** client);

/* "SendMail"; *composed is 1 when the mail was composed (or sent, when silent). */
POSTERN_API int postern_send_mail(postern_client* client, const postern_mail* mail, int32_t* mapi_error, int* composed);

/* "OutlookGetAddrs": each list given comes back resolved, joined by ";", in
   *to, *cc, *bcc (NULL for a list not asked about). Any of the three out
   pointers may be NULL. */
POSTERN_API int postern_get_addresses(postern_client* client, const postern_address_query* query, int32_t* mapi_error,
                                      char** to, char** cc, char** bcc);

/* "AutoCompleteFileName": the default profile's name, else proposal (may be NULL). */
POSTERN_API int postern_default_profile_name(postern_client* client, const char* proposal, int32_t* mapi_error,
                                             char** name);

/* Ends the broker and frees the client. NULL is ignored. */
POSTERN_API void postern_stop(postern_client* client);

/* Frees a string the library handed out. NULL is ignored. */
POSTERN_API void postern_free(void* text);

/* A fixed text for a status; never NULL, never to be freed. */
POSTERN_API const char* postern_status_text(int status);

/* "MAPI_E_USER_CANCEL (0x80040113)" for a broker's "error"; freed with postern_free. */
POSTERN_API char* postern_describe_error(int32_t mapi_error);

#ifdef __cplusplus
}
#endif

#endif
