// Program entry. The full start-up lives in app/main; until the application
// framework is assembled this only starts and exits cleanly.
int main() { return 0; }
