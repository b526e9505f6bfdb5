function FindProxyForURL(url, host) { var p = "PROXY a:1"; return p; }
return "PROXY cut:1\
";
return "SOCKS s:1081" + "PROXY