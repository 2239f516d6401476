/* Linked with every symbol exported (-rdynamic): the check beside it proves
   that SQLCipher's symbols still stay out of the dynamic symbol table, so a
   system libsqlite3 loaded by GTK/WebKit never binds to our copy. */
#include <sqlite3.h>
#include <stdio.h>

int main(void) {
  printf("%s\n", sqlite3_libversion());
  return 0;
}
