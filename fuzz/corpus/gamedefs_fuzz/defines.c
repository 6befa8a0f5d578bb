#define T 3
name T "quoted text" v 4 1 2 3
x 7 5 speed 2 1.5
end 4 { 1 2
