// How far (metres) a character sees while it acts in each behaviour.
beh.occupant.lookdist   40     // standing idle
beh.wanderer.lookdist   35     // walking its round: eyes on the way
beh.joker.lookdist      30
beh.seeker.lookdist     60     // looking about on purpose
beh.sniper.lookdist     80
beh.hider.lookdist      20
beh.fighter.lookdist    80
beh.hunter.lookdist     60
