// The command tool: runs one command through the dispatcher (being built).
int main() { return 0; }
