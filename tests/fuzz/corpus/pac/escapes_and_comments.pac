// return "PROXY comment:1"
var s = 'don\'t return "PROXY bad:1"';
function FindProxyForURL(u, h) { return "PROXY good:2\"; DIRECT"; }
