/* send_mail SUBJECT ATTACHMENT: starts the broker installed with the library,
   prints the default profile's name and a resolved recipient, and sends one
   mail at once (silent), with the attachment. Exit status 0 when the mail was
   composed. */
#include <postern/postern.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: send_mail SUBJECT ATTACHMENT\n");
    return 2;
  }
  postern_client* mail = NULL;
  int status = postern_start(NULL, NULL, &mail);
  if (status != POSTERN_OK) {
    fprintf(stderr, "start: %s\n", postern_status_text(status));
    return 1;
  }
  int32_t error = 0;
  char* profile = NULL;
  status = postern_default_profile_name(mail, "Mail", &error, &profile);
  if (status != POSTERN_OK || error != 0) {
    fprintf(stderr, "default profile: %s, error %d\n", postern_status_text(status), (int)error);
    postern_stop(mail);
    return 1;
  }
  printf("profile %s\n", profile);
  postern_free(profile);

  const char* to[] = {"anna@example.org", NULL};
  postern_address_query query = {0};
  query.to = to;
  char* resolved = NULL;
  status = postern_get_addresses(mail, &query, &error, &resolved, NULL, NULL);
  if (status != POSTERN_OK || error != 0 || resolved == NULL) {
    fprintf(stderr, "addresses: %s, error %d\n", postern_status_text(status), (int)error);
    postern_stop(mail);
    return 1;
  }
  printf("to %s\n", resolved);
  postern_free(resolved);

  const char* attachments[] = {argv[2], NULL};
  postern_mail request = {0};
  request.to = to;
  request.subject = argv[1];
  request.message = "Sent from C.";
  request.attachments = attachments;
  request.silent = 1;
  int composed = 0;
  status = postern_send_mail(mail, &request, &error, &composed);
  postern_stop(mail);
  if (status != POSTERN_OK || !composed) {
    char* why = postern_describe_error(error);
    fprintf(stderr, "send: %s, %s\n", postern_status_text(status), why ? why : "?");
    postern_free(why);
    return 1;
  }
  printf("sent %s\n", argv[1]);
  return 0;
}
