var x = {a: [1, 2, {b: "c"}]};
var y = ;
