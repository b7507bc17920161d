// The program (being built).
int main() { return 0; }
