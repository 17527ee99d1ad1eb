exports.FaceMask = function (index) { this.index = index; };
exports.FaceMask.prototype.setPrefabSettings = function (settings) { this.settings = settings; };
