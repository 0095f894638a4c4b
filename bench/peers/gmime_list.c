/* A peer for the whole-process benchmark: lists subject, sender and date of every message of a
 * mailbox with GMime 3 in its mbox mode, one tab-separated line each, and the count on stderr.
 *   gmime_list FILE */
#include <fcntl.h>
#include <gmime/gmime.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: gmime_list FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  g_mime_init();
  GMimeStream *stream = g_mime_stream_fs_new(fd);
  GMimeParser *parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);

  unsigned long messages = 0;
  while (!g_mime_parser_eos(parser)) {
    GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
    if (message == NULL) break;
    const char *subject = g_mime_message_get_subject(message);
    char *from = internet_address_list_to_string(g_mime_message_get_from(message), NULL, FALSE);
    GDateTime *date = g_mime_message_get_date(message);
    char *dateText = date ? g_date_time_format(date, "%a, %d %b %Y %H:%M:%S %z") : NULL;
    printf("%lu\t%s\t%s\t%s\n", messages, subject ? subject : "", from ? from : "",
           dateText ? dateText : "");
    g_free(dateText);
    g_free(from);
    g_object_unref(message);
    messages++;
  }
  g_object_unref(parser);
  g_mime_shutdown();
  fprintf(stderr, "gmime_list: %lu messages\n", messages);
  return 0;
}
