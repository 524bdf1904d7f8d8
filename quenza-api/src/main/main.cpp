#include <cstdio>

int main() {
    std::puts("quenza-api: the server is not built yet; the libraries and tests are.");
    return 0;
}
