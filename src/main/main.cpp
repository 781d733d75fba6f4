// Process entry. FIXME: assembles the window shell once it lands.
int main() { return 0; }
