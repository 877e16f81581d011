#include <cstdio>

int main() {
    std::puts("Quorvalix: finds the electronic targets on the network (window under construction).");
    return 0;
}
