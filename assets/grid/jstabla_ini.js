
var options = new GridViewScrollOptions();
options.elementID = "gvMain";
options.height=-1;
options.freezeColumnCount=1;
var gridViewScroll = new GridViewScroll(options);
gridViewScroll.prepare();
GridViewScroll.whenReady(function () {
    gridViewScroll.enhance();
});
